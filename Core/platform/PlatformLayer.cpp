// Process, message box, errors, environment, folders, paths, time and locale.
#include "Core/platform/PlatformLayer.h"

#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/BoundedCopy.h"
#include "Core/platform/NativeText.h"

namespace qv::PlatformLayer {

namespace {

constexpr std::int32_t kNativeBytes = 4096;
constexpr std::int32_t kPathChars = 1024;

MessageBoxSink g_boxSink = nullptr;
void* g_boxUser = nullptr;
TraceSink g_traceSink = nullptr;
void* g_traceUser = nullptr;

// Converts piece by piece so a text of any length is written whole; a piece
// never ends between the two halves of a surrogate pair.
void WriteUtf8(FILE* out, const char16_t* text) {
  if (!text) return;
  // 1024 units and a terminator. A UTF-16 unit needs at most 3 bytes in UTF-8, so a converted
  // piece fits bytes.
  char16_t piece[1025];
  char bytes[4 * 1025];
  for (std::int32_t i = 0, n = TextLength(text); i < n;) {
    std::int32_t take = n - i < 1024 ? n - i : 1024;
    // A high surrogate in the last place is left for the next piece, making this one 1023 units.
    // Only full pieces need the test, as a shorter one ends the text.
    if (take == 1024 && text[i + take - 1] >= 0xd800 && text[i + take - 1] <= 0xdbff) --take;
    for (std::int32_t k = 0; k < take; ++k) piece[k] = text[i + k];
    piece[take] = 0;
    NativeText::ToUtf8(bytes, sizeof(bytes), piece);
    std::fputs(bytes, out);
    i += take;
  }
}

// The effective user's entry in the password file, its texts kept in
// scratch. The file is read directly: the program is linked statically, and
// the name-service modules a database lookup may load need the shared C
// library of the version linked here.
bool OwnPasswordEntry(passwd* pw, char* scratch, std::size_t bytes) {
  std::FILE* file = std::fopen("/etc/passwd", "re");
  if (!file) return false;
  const uid_t uid = geteuid();
  // The loop below ends at the user's entry or at the first non-zero result, which means the end
  // of the file or an entry that does not fit scratch; both count as not found. On success the
  // texts of pw point into scratch, so the caller must keep scratch alive while using them.
  passwd* entry = nullptr;
  bool found = false;
  while (!found && fgetpwent_r(file, pw, scratch, bytes, &entry) == 0) found = entry->pw_uid == uid;
  std::fclose(file);
  return found;
}

// The user's home: $HOME, else the password file.
bool HomeDir(char* buf, std::size_t bytes) {
  const char* home = std::getenv("HOME");
  passwd pw{};
  // Declared outside the branch because home may point into it until the copy below.
  char scratch[4096];
  if (!home || !*home) {
    if (!OwnPasswordEntry(&pw, scratch, sizeof(scratch))) return false;
    home = pw.pw_dir;
  }
  if (std::strlen(home) >= bytes) return false;
  std::strcpy(buf, home);
  return true;
}

// dir (without a trailing "/") + "/" + tail into buf.
bool JoinNative(char* buf, std::size_t bytes, const char* dir, const char* tail) {
  std::size_t n = std::strlen(dir);
  while (n > 1 && dir[n - 1] == '/') --n;
  // The precision limits dir to its trimmed length: "/home/a//" and "Documents" give
  // "/home/a/Documents".
  const int written = std::snprintf(buf, bytes, "%.*s/%s", int(n), dir, tail);
  // snprintf returns the length it wanted to write, so a value of bytes or more means the path was
  // cut.
  return written > 0 && std::size_t(written) < bytes;
}

ErrorCode FromNative(char16_t* buf, std::int32_t chars, const char* native) {
  return NativeText::FromUtf8(buf, chars, native);
}

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

}  // namespace

// --- process -----------------------------------------------------------------

void FatalBox(const char16_t* text) {
  Win32MessageBox(text, u"Initialization failure", 0x30);
  Exit(-1);
}

// Ends the process without static destructors, but runs the quick-exit hooks
// (the console restores the terminal and writes a pending partial line there).
void Exit(std::int32_t code) {
  // quick_exit does not flush stdio buffers, so pending output has to be written here.
  std::fflush(nullptr);
  std::quick_exit(code);
}

// Without a debugger or a handler, the default action of SIGTRAP ends the process.
void DebugBreak() { raise(SIGTRAP); }

// --- message box, trace, errors ------------------------------------------------

std::int32_t DefaultBoxAnswer(std::uint32_t flags) {
  // One row per button set, one column per default-button position; 0 marks a position without a
  // button.
  static constexpr std::int32_t kButtons[6][3] = {
      {1, 0, 0}, {1, 2, 0}, {6, 2, 0}, {3, 4, 2}, {3, 4, 0}, {5, 6, 7}};
  const std::uint32_t kind = flags & 0xf;
  const std::int32_t* row = kButtons[kind < 6 ? kind : 0];
  // 0x400 wins over 0x200. Flags 0x201 pick row 1, column 1 and answer 2; flags 0x401 point at an
  // empty position and fall back to the row's first answer, 1.
  const int choice = (flags & 0x400) ? 2 : (flags & 0x200) ? 1 : 0;
  return row[choice] ? row[choice] : row[0];
}

std::int32_t Win32MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t flags) {
  if (g_boxSink) return g_boxSink(g_boxUser, text, caption, flags);
  WriteUtf8(stderr, caption);
  std::fputs("\n", stderr);
  WriteUtf8(stderr, text);
  std::fputs("\n", stderr);
  std::fflush(stderr);
  return DefaultBoxAnswer(flags);
}

void SetMessageBoxSink(MessageBoxSink sink, void* user) {
  g_boxSink = sink;
  g_boxUser = user;
}

std::int32_t SendTrace(const char16_t* text) {
  return g_traceSink ? g_traceSink(g_traceUser, text) : 0;
}

void SetTraceSink(TraceSink sink, void* user) {
  g_traceSink = sink;
  g_traceUser = user;
}

ErrorCode MapWin32Error(int error, ErrorCode fallback) {
  // Callers passing -1 must do so right after the failing call, before another one can change
  // errno.
  if (error == -1) error = errno;
  switch (error) {
    case 0: return err::kOk;
    case ENOENT: return err::kFileNotFound;
    case EACCES:
    case EPERM: return err::kAccessDenied;
    case ENOMEM: return err::kOutOfMemory;
    case EBUSY:
    case ETXTBSY: return err::kSharingViolation;
    case EINVAL: return err::kInvalidArg;
    case ERANGE:
    case ENAMETOOLONG: return err::kBufferTooSmall;
    case ENOTEMPTY: return err::kDirNotEmpty;
    case EEXIST: return err::kAlreadyExists;
    default: return fallback;
  }
}

// --- environment, folders, user --------------------------------------------------

std::int32_t GetEnv(const char16_t* name, char16_t* buf, std::int32_t chars) {
  char native[512];
  const char* value = nullptr;
  // A null name, or one that does not convert into 512 bytes, is treated like a variable that is
  // not set.
  if (name && NativeText::ToUtf8(native, sizeof(native), name) == err::kOk) value = std::getenv(native);
  if (!buf) return value ? NativeText::Utf16Length(value) : 0;
  if (chars <= 0) return err::kBufferTooSmall;
  // Emptied before the lookup result is examined, so a variable that is not set leaves "" in buf.
  buf[0] = 0;
  if (!value) return err::kFileNotFound;
  return FromNative(buf, chars, value);
}

ErrorCode SetEnv(const char16_t* name, const char16_t* value) {
  char nativeName[512];
  // An empty name is refused here, before it reaches setenv or unsetenv.
  if (!name || NativeText::ToUtf8(nativeName, sizeof(nativeName), name) != err::kOk || !*nativeName) {
    return err::kInvalidArg;
  }
  // A null value removes the variable, while an empty one sets it to "".
  if (!value) return unsetenv(nativeName) == 0 ? err::kOk : MapWin32Error(-1, err::kSystem);
  char nativeValue[kNativeBytes];
  if (NativeText::ToUtf8(nativeValue, sizeof(nativeValue), value) != err::kOk) return err::kBufferTooSmall;
  return setenv(nativeName, nativeValue, 1) == 0 ? err::kOk : MapWin32Error(-1, err::kSystem);
}

ErrorCode GetDocumentsFolder(char16_t* buf, std::int32_t chars) {
  if (!buf || chars < 1) return err::kInvalidArg;
  char path[kNativeBytes];
  const char* xdg = std::getenv("XDG_DOCUMENTS_DIR");
  if (xdg && *xdg) {
    if (std::strlen(xdg) >= sizeof(path)) return err::kBufferTooSmall;
    std::strcpy(path, xdg);
  } else {
    char home[kNativeBytes];
    if (!HomeDir(home, sizeof(home)) || !JoinNative(path, sizeof(path), home, "Documents")) {
      buf[0] = 0;
      return err::kSystem;
    }
  }
  // Trailing slashes are dropped, but n > 1 keeps the root "/" intact.
  std::size_t n = std::strlen(path);
  while (n > 1 && path[n - 1] == '/') path[--n] = 0;
  // The result is ignored because an existing folder also makes mkdir fail. Only the last
  // component is created, and the path is returned even if that did not work.
  mkdir(path, 0777);
  return FromNative(buf, chars, path);
}

ErrorCode GetAppDataFolder(char16_t* buf, std::int32_t chars, const char16_t* name) {
  if (!buf || chars < 1) return err::kInvalidArg;
  buf[0] = 0;
  char base[kNativeBytes];
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) {
    if (std::strlen(xdg) >= sizeof(base)) return err::kBufferTooSmall;
    std::strcpy(base, xdg);
  } else {
    char home[kNativeBytes];
    if (!HomeDir(home, sizeof(home)) || !JoinNative(base, sizeof(base), home, ".config")) {
      return err::kSystem;
    }
  }
  // mkdir makes one level at a time, so the base must be there before the named folder below it.
  // Mode 0700 keeps both to the owner.
  mkdir(base, 0700);
  char nativeName[kNativeBytes];
  if (NativeText::ToUtf8(nativeName, sizeof(nativeName), name ? name : u"") != err::kOk) {
    return err::kBufferTooSmall;
  }
  char path[kNativeBytes];
  // A null or empty name asks for the base folder itself; the second mkdir then finds it already
  // present.
  if (!*nativeName) {
    std::strcpy(path, base);
  } else if (!JoinNative(path, sizeof(path), base, nativeName)) {
    return err::kBufferTooSmall;
  }
  mkdir(path, 0700);
  return FromNative(buf, chars, path);
}

ErrorCode GetUserName(char16_t* buf, std::int32_t chars) {
  if (!buf || chars < 1) return err::kInvalidArg;
  passwd pw{};
  char scratch[4096];
  // An unknown user is not an error: the caller gets kOk and an empty name.
  if (!OwnPasswordEntry(&pw, scratch, sizeof(scratch))) {
    buf[0] = 0;
    return err::kOk;
  }
  return FromNative(buf, chars, pw.pw_name);
}

ErrorCode GetProgramFile(char16_t* buf, std::int32_t chars) {
  if (!buf || chars < 1) return err::kInvalidArg;
  char path[kNativeBytes];
  // readlink does not terminate its result, so one byte is held back for the zero added below.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) {
    buf[0] = 0;
    return MapWin32Error(-1, err::kSystem);
  }
  path[n] = 0;
  return FromNative(buf, chars, path);
}

ErrorCode GetProgramFolder(char16_t* buf, std::int32_t chars) {
  const ErrorCode rc = GetProgramFile(buf, chars);
  if (rc != err::kOk) return rc;
  // The loop below steps back to just after the last "/". For "/opt/qv/prog" n stops at 8 and the
  // cut at 7 leaves "/opt/qv"; for "/prog" n stops at 1 and the cut there leaves "/".
  std::int32_t n = TextLength(buf);
  while (n > 0 && buf[n - 1] != u'/') --n;
  buf[n > 1 ? n - 1 : n] = 0;  // "/prog" keeps "/"
  return err::kOk;
}

ErrorCode GetTempFolder(char16_t* buf, std::int32_t chars) {
  if (!buf || chars < 1) return err::kInvalidArg;
  const char* tmp = std::getenv("TMPDIR");
  return FromNative(buf, chars, tmp && *tmp ? tmp : "/tmp");
}

ErrorCode GetCurrentFolder(char16_t* buf, std::int32_t chars) {
  if (!buf || chars < 1) return err::kInvalidArg;
  char path[kNativeBytes];
  if (!getcwd(path, sizeof(path))) {
    buf[0] = 0;
    return MapWin32Error(-1, err::kSystem);
  }
  return FromNative(buf, chars, path);
}

// --- paths -------------------------------------------------------------------------

ErrorCode ToNativeSeparators(char16_t* dst, std::int32_t chars, const char16_t* src) {
  if (!dst || chars < 1) return err::kInvalidArg;
  std::int32_t i = 0;
  // A text that is too long is cut and still reported as kOk; a null src gives "".
  for (; src && src[i] && i < chars - 1; ++i) dst[i] = src[i] == u'\\' ? u'/' : src[i];
  dst[i] = 0;
  return err::kOk;
}

ErrorCode NativeToFrameworkPath(char16_t* out, std::int32_t chars, const char16_t* path) {
  if (!out || chars < 1 || !path) return err::kInvalidArg;
  // Path must not share its start with out, since this would empty it before it is read.
  out[0] = 0;
  const std::int32_t n = TextLength(path);
  // Checked before the leading "/", so an overlong relative path reports kBufferTooSmall rather
  // than kNoFrameworkForm.
  if (n > kPathChars) return err::kBufferTooSmall;
  if (path[0] != u'/') return err::kNoFrameworkForm;
  static constexpr char16_t kPrefix[] = u"//local";
  constexpr std::int32_t kPrefixChars = 7;
  // Prefix, path and terminator must all fit: "/a/b" needs 7 + 4 + 1 = 12 units.
  if (kPrefixChars + n + 1 > chars) return err::kBufferTooSmall;
  for (std::int32_t i = 0; i < kPrefixChars; ++i) out[i] = kPrefix[i];
  // Runs through n inclusive to copy the terminator as well.
  for (std::int32_t i = 0; i <= n; ++i) out[kPrefixChars + i] = path[i];
  // Its result is not examined: a path that cannot be normalised stays as made.
  if (IPathService* paths = Services().paths) paths->Normalise(out, chars, out);
  return err::kOk;
}

ErrorCode FrameworkToNativePath(char16_t* out, std::int32_t chars, const char16_t* path) {
  if (!out || chars < 1 || !path) return err::kInvalidArg;
  out[0] = 0;
  static constexpr char16_t kWord[] = u"local";
  if (!IsSeparator(path[0]) || !IsSeparator(path[1])) return err::kNoFrameworkForm;
  std::int32_t i = 2;
  for (std::int32_t k = 0; k < 5; ++k, ++i) {
    char16_t c = path[i];
    // Only ASCII letters are folded, so "//LOCAL/a" is accepted. A path that ends early mismatches
    // at its terminator, and nothing beyond it is read.
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != kWord[k]) return err::kNoFrameworkForm;
  }
  // The word must end here, which turns away "//localhost/a".
  if (path[i] && !IsSeparator(path[i])) return err::kNoFrameworkForm;
  if (!path[i]) return BoundedCopy(out, chars, u"/");
  std::int32_t o = 0;
  // Starts at the separator after the word, which becomes the leading "/" of the native path.
  for (; path[i]; ++i) {
    // Tested before each write so that a unit remains for the terminator; a result that does not
    // fit is emptied, not cut.
    if (o == chars - 1) {
      out[0] = 0;
      return err::kBufferTooSmall;
    }
    out[o++] = path[i] == u'\\' ? u'/' : path[i];
  }
  out[o] = 0;
  return err::kOk;
}

// --- time, text, locale ----------------------------------------------------------------

TimeValue GetFileTime(const char16_t* path) {
  char native[kNativeBytes];
  if (!path || NativeText::ToUtf8(native, sizeof(native), path) != err::kOk) return 0;
  struct stat st {};
  if (stat(native, &st) != 0) return 0;
  // Microseconds since 1970, the same scale as SystemTime; the nanoseconds below a microsecond are
  // dropped.
  return TimeValue(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
}

TimeValue FileTimeToTimeValue(std::uint64_t fileTime) {
  // The constant is the FILETIME of 1 January 1970, and dividing by 10 turns 100 ns steps into
  // microseconds. A value 10000000 steps above it gives 1000000, one second; earlier dates come
  // out negative.
  return (std::int64_t(fileTime) - std::int64_t(0x019db1ded53e8000LL)) / 10;
}

TimeValue SystemTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return TimeValue(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t TickMicroseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Cut to whole milliseconds before scaling: 2 s and 3456789 ns give 2003 ms, returned as
  // 2003000.
  return (std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000) * 1000;
}

std::uint32_t DefaultTextFormat() { return 0x19; }

ErrorCode GetAnsiCodePageName(char16_t* buf) { return BoundedCopy(buf, 1600, u"CP_1252"); }

namespace {

// The international dialling code of a locale's territory; 1 when unknown.
std::int32_t CountryCode(const char* name) {
  std::int32_t code = 1;
#ifdef _NL_TELEPHONE_INT_PREFIX
  // Fails for a locale that is not installed, which leaves the code at 1.
  locale_t loc = newlocale(LC_TELEPHONE_MASK, name, locale_t(0));
  if (loc) {
    const char* prefix = nl_langinfo_l(_NL_TELEPHONE_INT_PREFIX, loc);
    std::int32_t value = 0;
    bool digits = prefix && *prefix;
    for (const char* p = prefix; digits && *p; ++p) {
      // Testing the value before another digit is added caps it at 999999, so it cannot overflow.
      // A character that is not a digit rejects the whole prefix.
      if (*p < '0' || *p > '9' || value > 99999) digits = false;
      else value = value * 10 + (*p - '0');
    }
    if (digits && value > 0) code = value;
    // The prefix text belongs to the locale, so it is freed only after the digits have been read.
    freelocale(loc);
  }
#else
  (void)name;
#endif
  return code;
}

}  // namespace

void GetCountryCodes(std::int32_t* user, std::int32_t* system) {
  // The empty name makes newlocale follow the locale variables of the environment (LC_ALL,
  // LC_TELEPHONE, LANG), while the system's code below goes by LANG alone, or "C" without it.
  if (user) *user = CountryCode("");
  if (system) {
    const char* lang = std::getenv("LANG");
    *system = CountryCode(lang && *lang ? lang : "C");
  }
}

}  // namespace qv::PlatformLayer
