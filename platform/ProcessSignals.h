#pragma once

namespace vosperine::platform {

// Called first thing in every program's main. A write past the file-size limit (RLIMIT_FSIZE, as `prlimit --fsize`
// or a quota sets it) then fails with EFBIG and is handled like a full disk: the writer reports it and removes its
// temporary file. By default SIGXFSZ would end the program in the middle of that write.
void ignoreFileSizeLimitSignal();

}  // namespace vosperine::platform
