// Basic types shared by every component: identifiers, result codes, record versions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// Names a class, an interface, a category, a server or a platform.
using ClassId = std::uint64_t;

// Result of every operation: 0 success, a positive value an error code.
// A negated code passed to the kernel's SetErrorV carries message arguments.
using ErrorCode = std::int32_t;

// Microseconds since 1970-01-01 00:00 UTC; durations use the same unit.
using TimeValue = std::int64_t;

// First word of every record passed between components: major << 8 | minor.
constexpr std::uint32_t kVersion100 = 0x100;

// A receiver that needs 1.00 accepts any record whose major part is at least 1.
constexpr bool VersionSupported(std::uint32_t version) { return (version >> 8) >= 1; }

namespace err {
constexpr ErrorCode kOk = 0;
constexpr ErrorCode kNotFound = 0x1000001;           // unknown class, object, item or symbol
constexpr ErrorCode kSystem = 0x1000003;             // an OS call or I/O operation failed
constexpr ErrorCode kNotDirectory = 0x1000004;       // not a directory, or no such drive
constexpr ErrorCode kServerBusy = 0x1000005;         // a server still has live objects
constexpr ErrorCode kInvalidArg = 0x1000006;         // null pointer, zero size, bad value
constexpr ErrorCode kNoInterface = 0x1000007;        // the object does not answer the interface
constexpr ErrorCode kOutOfMemory = 0x1000008;        // out of memory, or an object could not be made
constexpr ErrorCode kAccessDenied = 0x100000b;       // read-only, wrong access mode or state
constexpr ErrorCode kFileNotFound = 0x100000d;       // file, entry, key, variable, registry class
constexpr ErrorCode kBadVersion = 0x100000e;         // record or format version not supported
constexpr ErrorCode kWrongType = 0x100000f;          // wrong type or mode of a value or object
constexpr ErrorCode kTableFull = 0x1000010;          // a fixed table is full, selector out of range
constexpr ErrorCode kNotThisFormat = 0x1000016;      // a loader or driver declines the data
constexpr ErrorCode kInternal = 0x1000017;           // inconsistent state
constexpr ErrorCode kCoreObject = 0x1000018;         // a core service could not be made
constexpr ErrorCode kNoSection = 0x100001a;          // no configuration section or storage selected
constexpr ErrorCode kReadFailed = 0x100001d;         // a read failed or returned too little
constexpr ErrorCode kCannotOpen = 0x100001e;         // a file cannot be opened or created
constexpr ErrorCode kWriteFailed = 0x100001f;        // a write or close failed
constexpr ErrorCode kNotSupported = 0x1000020;       // not supported by this object or platform
constexpr ErrorCode kBufferTooSmall = 0x1000021;     // the output was cut and terminated
constexpr ErrorCode kOutOfRange = 0x1000022;         // index or count out of range
constexpr ErrorCode kDamaged = 0x1000023;            // checksum, terminator, damaged heap chunk
constexpr ErrorCode kUnsupportedData = 0x1000024;    // unsupported kind or version of data
constexpr ErrorCode kEndOfData = 0x1000025;          // end of data, no more items
constexpr ErrorCode kNoStream = 0x1000026;           // no stream attached
constexpr ErrorCode kNotOpen = 0x1000028;            // the file or object is not open or created
constexpr ErrorCode kAlreadyExists = 0x100002a;      // already exists (OS form)
constexpr ErrorCode kNoLibraryDriver = 0x100002e;    // no library driver accepts the stream
constexpr ErrorCode kInUse = 0x100002f;              // already open, attached or initialised
constexpr ErrorCode kNotWritable = 0x1000030;        // opened without write access
constexpr ErrorCode kLocked = 0x1000031;             // the contents are locked
constexpr ErrorCode kNotTemporary = 0x1000032;       // not a temporary file
constexpr ErrorCode kNotImplemented = 0x1000033;     // not implemented for this case
constexpr ErrorCode kNotAttached = 0x1000034;        // not open or not attached
constexpr ErrorCode kBadHeader = 0x1000035;          // bad header or mark
constexpr ErrorCode kDirNotEmpty = 0x1000036;        // directory not empty
constexpr ErrorCode kWrongMode = 0x1000037;          // not allowed in the file's current mode
constexpr ErrorCode kWindowSet = 0x1000038;          // not allowed while a window is set
constexpr ErrorCode kSyntax = 0x1000039;             // bad syntax
constexpr ErrorCode kCannotEnter = 0x100003c;        // a path component cannot be entered
constexpr ErrorCode kNotEnterable = 0x100003d;       // the entry cannot be entered as a directory
constexpr ErrorCode kNoProtocolDriver = 0x100003e;   // no driver for the path's protocol
constexpr ErrorCode kAtFirstEntry = 0x100003f;       // already at the first entry
constexpr ErrorCode kWrongKind = 0x1000040;          // the entry is of the wrong kind
constexpr ErrorCode kNoFrameworkForm = 0x1000041;    // no framework form / not possible now
constexpr ErrorCode kSharingViolation = 0x1000043;   // sharing violation
constexpr ErrorCode kCannotOpenSource = 0x1000044;   // the given source cannot be opened
constexpr ErrorCode kNoServerEntry = 0x1000046;      // a module lacks "QvServerCreate"
constexpr ErrorCode kBusy = 0x1000047;               // cannot unload / cannot shut down
constexpr ErrorCode kForeignStream = 0x1000048;      // the stream does not belong to this library
constexpr ErrorCode kModuleNotLoaded = 0x1000049;    // the module is not loaded
constexpr ErrorCode kModuleLoadFailed = 0x100004a;   // the module cannot be loaded
constexpr ErrorCode kExists = 0x100004b;             // already exists
constexpr ErrorCode kNoProperty = 0x1000050;         // no such property line
constexpr ErrorCode kNoLevel = 0x1000053;            // no current directory level
constexpr ErrorCode kCannotEnterLink = 0x1000055;    // a link or library cannot be entered
constexpr ErrorCode kEmptyName = 0x1000057;          // an empty name or link target
constexpr ErrorCode kContainerEmpty = 0x100005a;     // the container is empty
constexpr ErrorCode kDifferentVolumes = 0x100005c;   // source and target on different volumes
constexpr ErrorCode kNameHasPath = 0x100005e;        // the new name must not contain a path
constexpr ErrorCode kFsBusy = 0x100005f;             // the file system is busy
constexpr ErrorCode kStreamsOpen = 0x1000060;        // streams of the file system are still open
constexpr ErrorCode kTruncated = 0x1000061;          // data truncated; a header cannot be reached
constexpr ErrorCode kAlreadyInitialised = 0x1000062; // already initialised
constexpr ErrorCode kStillRunning = 0x1000064;       // the process is still running
constexpr ErrorCode kWrongThread = 0x1000065;        // called from another thread than the owner's
constexpr ErrorCode kNoPixelFormat = 0x1000067;      // the pixel format is not set

constexpr ErrorCode kPipeFailed = 0x1001003;
constexpr ErrorCode kAlreadyLoaded = 0x1001004;
constexpr ErrorCode kStreamUnsupported = 0x1001006;
constexpr ErrorCode kStreamModeConflict = 0x1001007;
constexpr ErrorCode kLibraryBusy = 0x1001008;
constexpr ErrorCode kHeaderRange = 0x1001009;
constexpr ErrorCode kWaitInterrupted = 0x100100a;
constexpr ErrorCode kGenerationFailed = 0x100100b;
constexpr ErrorCode kProcessNotFinished = 0x100100c;
constexpr ErrorCode kProcessNotStarted = 0x100100d;
constexpr ErrorCode kWaitAbandoned = 0x100100e;
constexpr ErrorCode kTimeout = 0x100100f;
constexpr ErrorCode kAlreadyStarted = 0x1001010;
constexpr ErrorCode kConversionFailed = 0x1001011;
constexpr ErrorCode kSourceAccess = 0x1001012;
constexpr ErrorCode kNotModule = 0x1001013;
constexpr ErrorCode kParseErrors = 0x1001014;
constexpr ErrorCode kNoSuchClass = 0x1001015;
constexpr ErrorCode kCustomText = 0x1001016;
constexpr ErrorCode kNoApplication = 0x1001017;
constexpr ErrorCode kNotLockOwner = 0x1001018;
constexpr ErrorCode kUnknownCodePage = 0x1001019;
constexpr ErrorCode kParserBusy = 0x100101a;

constexpr ErrorCode kPixelFormatMismatch = 0x3000001;
constexpr ErrorCode kBmpCompression = 0x3000002;
}  // namespace err

}  // namespace qv
