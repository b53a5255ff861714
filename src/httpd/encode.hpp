#pragma once
// gzip on the wire for answers that allow it (Response::Compress): whole bodies,
// pulled bodies and streams. Internal to the transport, which calls planEncoding
// once the handler's answer is complete and before its head is written.

#include <cstddef>

#include "httpd/message.hpp"

namespace httpd {

// Bodies shorter than this are sent as they are: the gzip frame and the work would
// cost more than they save.
inline constexpr std::size_t kCompressMin = 1024;

// What remains to be done after planEncoding.
enum class EncodeStep {
  Done,      // nothing, or only what planEncoding did (headers, a wrapped stream)
  OnWorker,  // encodeBody, on a worker: compressing takes time
};

// level is zlib's, 1 to 9.
//
// Settles how resp goes out to the client of req: adds "Vary: Accept-Encoding" to an
// answer that allows compression and, when the client takes gzip, wraps a stream's
// sink so that every piece it sends is compressed and flushed at once (a
// heartbeat then being an empty deflate block), or asks for encodeBody.
EncodeStep planEncoding(const Request& req, Response& resp, int level);

// Compresses resp's body when it is at least kCompressMin long and comes out
// shorter; a pulled body is read up to kCompressMin to decide, then compressed as
// it is pulled. An exception from the pulled body passes through.
void encodeBody(Response& resp, int level);

}  // namespace httpd
