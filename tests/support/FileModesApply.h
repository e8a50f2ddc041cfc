#pragma once

// Root reads, searches and writes past a file's mode. While a FileModesApply lives, the thread that made it (and
// any thread it starts meanwhile) does without that power, so a test of a file or folder its user may not read runs
// for root as it does for everyone else. For anyone else it changes nothing.
namespace vosperine::test {

class FileModesApply {
 public:
  FileModesApply();
  ~FileModesApply();
  FileModesApply(const FileModesApply&) = delete;
  FileModesApply& operator=(const FileModesApply&) = delete;

  // False only where root keeps its power (the system refused to take it): a test then cannot see a mode's effect.
  bool holds() const { return holds_; }

 private:
  bool dropped_ = false;
  bool holds_ = true;
};

}  // namespace vosperine::test
