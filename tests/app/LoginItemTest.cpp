/*
 * Checks how the autostart entry is read, created and left alone, and how a program's path becomes
 * its Exec argument. The entry tests prepare files in a config folder under a temporary one, build
 * a login item on it, and compare status() and registerItem() with what is on disk afterwards.
 * Whatever already stands in the entry's place must stay as it is; only a missing entry is
 * written. Cases in a loop share their test's folder, so each one deletes the config folder before
 * its setup. The argument test works on strings alone.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/LoginItem.h"
#include "support/TemporaryFolder.h"

namespace vosperine::ui {
namespace {

namespace fs = std::filesystem;
using Status = LoginItem::Status;

// Empty for a missing file, a folder or a dangling link as well as for an empty file, so callers
// that must tell these apart also check the file type.
QByteArray contents(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void write(const fs::path& path, const QByteArray& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

// A failed stat is reported but does not end the test; the mode is then 0, as info starts zeroed.
// The mask keeps the setuid, setgid and sticky bits, so an unexpected one fails the comparison
// too.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The values of a key, from the lines starting with "key=".
std::vector<QByteArray> valuesOf(const QByteArray& entry, const QByteArray& key) {
  std::vector<QByteArray> out;
  for (const QByteArray& line : entry.split('\n')) {
    // "Type=Application" gives "Application" for the key "Type". Each repeated key adds a value,
    // so a comparison with a one-element vector also shows that the key stands there once.
    if (line.startsWith(key + "=")) out.push_back(line.mid(key.size() + 1));
  }
  return out;
}

class AutostartEntry : public ::testing::Test {
 protected:
  fs::path configHome() const { return folder.path() / "config"; }
  fs::path entry() const { return configHome() / "autostart" / "vosperine.desktop"; }
  AutostartLoginItem item(const QString& program = QStringLiteral("/opt/vosperine/bin/vosperine")) const {
    return AutostartLoginItem(QStringLiteral("vosperine"), QString::fromStdString(configHome().string()), program);
  }

  test::TemporaryFolder folder;
};

TEST_F(AutostartEntry, AnEntryTheUserSwitchedOffIsNeverReenabled) {
  struct Case {
    const char* what;
    std::optional<QByteArray> existing;
    Status status;
  };
  // Exec names another program than item() does, so an entry rewritten by registerItem() would
  // differ in its bytes.
  const QByteArray head = "[Desktop Entry]\nType=Application\nName=Vosperine\nExec=/somewhere/else/vosperine\n";
  // Hidden being true or the GNOME key being false switches the entry off, whatever the case and
  // the spaces around key and value: "  hidden = TRUE  " counts, and so does "Hidden=1". The keys
  // count in the main group, also when it comes up a second time, and before any group, but not in
  // another group or a comment.
  const std::vector<Case> cases = {
      {"no entry", std::nullopt, Status::notRegistered},
      {"an entry that is on", head + "X-GNOME-Autostart-enabled=true\n", Status::enabled},
      {"an entry without either key", head, Status::enabled},
      {"Hidden=true", head + "Hidden=true\n", Status::disabledByUser},
      {"X-GNOME-Autostart-enabled=false", head + "X-GNOME-Autostart-enabled=false\n", Status::disabledByUser},
      {"Hidden=false", head + "Hidden=false\n", Status::enabled},
      {"keys in another case and with spaces", head + "  hidden = TRUE  \n", Status::disabledByUser},
      {"the GNOME key in another case", head + "x-gnome-autostart-ENABLED =False\n", Status::disabledByUser},
      {"Windows line ends", "[Desktop Entry]\r\nExec=/x\r\nHidden=true\r\n", Status::disabledByUser},
      {"a header with other spacing and case", "[ desktop  Entry ]\nHidden=true\n", Status::disabledByUser},
      {"keys before any group", "Hidden=true\n" + head, Status::disabledByUser},
      {"the key in another group only", head + "[Desktop Action quiet]\nHidden=true\n", Status::enabled},
      {"the key in a comment", head + "# Hidden=true\n", Status::enabled},
      {"switched off, then the main group again", head + "[Other]\nName=x\n[Desktop Entry]\nHidden=1\n",
       Status::disabledByUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(configHome());
    if (c.existing) write(entry(), *c.existing);
    AutostartLoginItem login = item();
    EXPECT_EQ(login.status(), c.status);

    const bool registered = login.registerItem();
    // True means that the entry is on, whether it was there already or has just been written.
    EXPECT_EQ(registered, c.status != Status::disabledByUser);
    if (c.existing) {
      EXPECT_EQ(contents(entry()), *c.existing) << "an existing entry is never rewritten";
    } else {
      // The same object answered notRegistered before, so status() has to look at the disk again.
      EXPECT_EQ(login.status(), Status::enabled);
      EXPECT_EQ(valuesOf(contents(entry()), "Exec"), std::vector<QByteArray>{"/opt/vosperine/bin/vosperine"});
    }
  }
}

TEST_F(AutostartEntry, WhatIsThereButCannotBeReadAsAnEntryIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // Each case fails to be read for its own reason: a folder has no bytes, the link has no target,
  // and the file is one byte over the limit. All three count as switched off, so that nothing is
  // written over them.
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directories(entry()); }},
      {"a dangling link",
       [&] {
         fs::create_directories(entry().parent_path());
         fs::create_symlink(folder.path() / "nowhere", entry());
       }},
      {"a huge file", [&] { write(entry(), QByteArray(AutostartLoginItem::maxEntryBytes + 1, '#')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(configHome());
    c.make();
    // symlink_status looks at the link itself; status would follow it and find nothing for the
    // dangling one.
    const auto before = fs::symlink_status(entry()).type();
    const QByteArray bytes = contents(entry());
    AutostartLoginItem login = item();
    EXPECT_EQ(login.status(), Status::disabledByUser);
    EXPECT_FALSE(login.registerItem());
    EXPECT_EQ(fs::symlink_status(entry()).type(), before);
    EXPECT_EQ(contents(entry()), bytes);
  }
  // An entry linked from elsewhere (a dotfiles checkout) is read through the link.
  fs::remove_all(configHome());
  write(folder.path() / "dotfiles" / "vosperine.desktop", "[Desktop Entry]\nHidden=true\n");
  fs::create_directories(entry().parent_path());
  fs::create_symlink(folder.path() / "dotfiles" / "vosperine.desktop", entry());
  EXPECT_EQ(item().status(), Status::disabledByUser);
}

TEST_F(AutostartEntry, TheWrittenEntryStartsThisProgramByItsAbsolutePath) {
  AutostartLoginItem login(QStringLiteral("vosperine"), QString::fromStdString(configHome().string()));
  ASSERT_EQ(login.status(), Status::notRegistered);
  ASSERT_TRUE(login.registerItem());

  const QByteArray text = contents(entry());
  const QString program = QCoreApplication::applicationFilePath();
  ASSERT_TRUE(program.startsWith(u'/'));
  const auto exec = desktopExecArgument(program);
  ASSERT_TRUE(exec);
  // Compared in its escaped form, so the check holds wherever the test program lies. Unlike the
  // entry of install-desktop, this one has no %U after the path.
  EXPECT_EQ(valuesOf(text, "Exec"), std::vector<QByteArray>{exec->toUtf8()});
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
  EXPECT_EQ(valuesOf(text, "Type"), std::vector<QByteArray>{"Application"});
  EXPECT_EQ(valuesOf(text, "Name"), std::vector<QByteArray>{"Vosperine"});
  EXPECT_EQ(valuesOf(text, "X-GNOME-Autostart-enabled"), std::vector<QByteArray>{"true"});
  EXPECT_EQ(autostartStatusOf(text), Status::enabled);

  // Nothing existed before registerItem(), so these modes are the ones it gives: the entry is
  // readable by all, the folders it makes are the user's alone.
  EXPECT_EQ(modeOf(entry()), 0644u);
  EXPECT_EQ(modeOf(entry().parent_path()), 0700u);
  EXPECT_EQ(modeOf(configHome()), 0700u);
  // Nothing but the entry: the temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);

  // A program without an absolute path is never written.
  fs::remove_all(configHome());
  EXPECT_FALSE(item(QStringLiteral("build/vosperine")).registerItem());
  EXPECT_FALSE(fs::exists(entry()));
}

TEST(DesktopExecArgument, QuotesAndEscapesWhatTheEntryFormatReserves) {
  struct Case {
    QString path;
    std::optional<QString> argument;
  };
  // Two layers of escaping add up. Inside quotes $ becomes \$, and the entry format doubles that
  // backslash, so the file holds \\$; a single backslash ends up as four. A percent sign is
  // doubled because it starts a field code, but needs no quotes. Relative or empty paths and
  // control characters give no argument.
  const std::vector<Case> cases = {
      {"/usr/bin/vosperine", QStringLiteral("/usr/bin/vosperine")},
      {"/home/ana/my apps/vosperine", QStringLiteral("\"/home/ana/my apps/vosperine\"")},
      {"/opt/100%/vosperine", QStringLiteral("/opt/100%%/vosperine")},
      {"/opt/a'b/vosperine", QStringLiteral("\"/opt/a'b/vosperine\"")},
      {"/opt/$x/vosperine", QStringLiteral("\"/opt/\\\\$x/vosperine\"")},
      {"/opt/a\"b`c/vosperine", QStringLiteral("\"/opt/a\\\\\"b\\\\`c/vosperine\"")},
      {"/opt/back\\slash/vosperine", QStringLiteral("\"/opt/back\\\\\\\\slash/vosperine\"")},
      {"/opt/Café/vosperine", QStringLiteral("/opt/Café/vosperine")},
      {"build/vosperine", std::nullopt},
      {"", std::nullopt},
      {"/opt/line\nbreak/vosperine", std::nullopt},
      {"/opt/tab\x7f/vosperine", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktopExecArgument(c.path), c.argument) << c.path.toStdString();
  }
}

}  // namespace
}  // namespace vosperine::ui
