/*
 * Recovers the JPEG picture from a photo container and writes it to a file of its own. The
 * container is deciphered whole into memory, FindJpegEnd decides how many of those bytes are the
 * picture, and just that many are written. The buffer is freed on the shared way out.
 */
#include <cstdio>
#include <cstdlib>

#include "container/photo_container.h"
#include "fileio/fileio.h"
#include "tools/cli_args.h"
#include "tools/commands.h"
#include "tools/jpeg_end.h"
#include "tools/usage.h"

int RunUnpackCommand(const std::vector<std::string>& words) {
  ParsedArgs args;
  int exitCode;
  if (!StartCommand("unpack", words, ArgSpec{{"-o"}, {}}, &args, &exitCode)) return exitCode;
  if (args.positionals.size() != 1) return UsageError("unpack", "give exactly one container");
  const std::string out = OptionValue(args, "-o");
  if (out.empty()) return UsageError("unpack", "no output given (-o OUT.jpg)");

  const std::string& container = args.positionals[0];
  int64_t length = FileLength(container.c_str());
  if (length <= 0) {
    ReportError("unpack", container + (length == 0 ? ": empty" : ": cannot read"));
    return kExitUsage;
  }
  // length goes in as the file's length and is read again afterwards: a null result with a
  // positive length is reported as lack of memory, any other null as a read failure.
  uint8_t* bytes = UnpackPhotoContainer(container.c_str(), &length);
  if (bytes == nullptr && length <= 0) {
    ReportError("unpack", container + ": cannot read");
    return kExitUsage;
  }
  if (bytes == nullptr) {
    ReportError("unpack", container + ": out of memory");
    return kExitIncomplete;
  }
  const int64_t pictureLength = FindJpegEnd(bytes, length);
  exitCode = kExitOk;
  if (pictureLength < 0) {
    ReportError("unpack", container +
                              ": does not decipher to a JPEG picture ending in FFD9 and 1 to 8 "
                              "zero bytes (another key, or not a photo container)");
    exitCode = kExitIncomplete;
  } else if (WriteWholeFile(out.c_str(), bytes, pictureLength) != 1) {
    ReportError("unpack", "cannot write " + out);
    // A failed write may leave part of a picture behind, so the output is removed.
    std::remove(out.c_str());
    exitCode = kExitIncomplete;
  } else {
    std::printf("%s: %lld bytes from %s\n", out.c_str(), static_cast<long long>(pictureLength),
                container.c_str());
  }
  std::free(bytes);
  return exitCode;
}
