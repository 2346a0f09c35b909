// The HTTP layer's limits. Each bounds what one client (or many) can make
// the service hold: memory per connection, descriptors, threads, and time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace adbdeck {

// Request line plus headers of one request, counted in bytes as sent, and
// the number of header lines. A request beyond either is refused (431) and
// its connection closed. The connection's memory pool is larger, so one
// long line is read whole and measured instead of stopping the reader
// halfway; the answer's headers fit beside it.
inline constexpr size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr size_t kMaxHeaderLines = 100;
inline constexpr size_t kConnectionMemory = 2 * kMaxHeaderBytes + 32 * 1024;

// Body of an ordinary (non-streamed) route; larger ones are refused with 413
// before they are read.
inline constexpr size_t kMaxBodyBytes = 1024 * 1024;

// From a connection's first byte (or the end of its previous answer) to the
// end of a request's headers. A client that trickles its headers is cut off
// here whatever its pace; the idle limit below would never catch it.
inline constexpr std::chrono::seconds kHeaderDeadline{10};
// Longest silence on a connection while its body or answer is moving.
inline constexpr unsigned kIdleTimeoutSeconds = 30;
// A body refused while it still arrives (too large, malformed) is answered
// at once; what the client sends after that is read and dropped for this
// long or this many bytes, so that it reads the answer before the
// connection closes (closing with bytes unread would reset it).
inline constexpr std::chrono::seconds kLingerTime{2};
inline constexpr uint64_t kLingerBytes = 16 << 20;

// The descriptor limit is shared out at start: a reserve for the service
// itself, then half of the rest for handlers (each may run the dashboard's
// fourteen adb commands at once, three pipes apiece, plus a file), the other
// half for connections. Further clients wait in the listen queue.
inline constexpr unsigned kMaxConnections = 2048;
inline constexpr unsigned kReservedDescriptors = 128;
inline constexpr unsigned kDescriptorsPerHandler = 48;

// Threads that run handlers, at most (fewer when descriptors are short). A
// request that finds none free within the admission wait is answered 503
// with Retry-After instead of queueing behind slow device commands.
inline constexpr size_t kHandlerThreads = 48;
inline constexpr size_t kMinHandlerThreads = 4;
inline constexpr std::chrono::milliseconds kAdmissionWait{3000};
inline constexpr size_t kMaxWaitingRequests = 1024;

// Streamed uploads run on threads of their own, at most this many (fewer
// when descriptors are short), with the same admission wait: a handler that
// reads a body waits on the client's pace, and clients that trickle their
// uploads must never take the threads that pages need. An upload's handler
// holds a staging file and one adb push.
inline constexpr size_t kUploadThreads = 8;
inline constexpr size_t kMinUploadThreads = 2;
inline constexpr unsigned kDescriptorsPerUpload = 8;
inline constexpr int kRetryAfterSeconds = 2;

// Default for --max-upload: a streamed upload larger than this is refused
// before its body is read.
inline constexpr uint64_t kDefaultMaxUpload = uint64_t{4} << 30;

// Static assets may be kept by the browser this long, then revalidated.
inline constexpr int kStaticMaxAgeSeconds = 3600;

}  // namespace adbdeck
