#pragma once
// Turns one request into the publisher's answer: fault, route or file, with ranges, Content-MD5, throttling
// and cuts. Shared by every address of one server; called on worker threads, several at once.

#include <httplib.h>

#include "file_digest.h"
#include "publisher/fault.h"
#include "publisher/request_log.h"
#include "publisher/route_table.h"
#include "publisher/server.h"
#include "stop_signal.h"

namespace publisher {

class Responder {
public:
    // All references must outlive every request being answered.
    Responder(const Options& options, FaultTable& faults, RouteTable& routes, RequestLog& log,
              StopSignal& stop)
        : options_(options), faults_(faults), routes_(routes), log_(log), stop_(stop) {}

    // Marks the start of a request on this worker thread (see LogRefused).
    static void BeginRequest();
    // The handler for every method and path.
    void Answer(const httplib::Request& request, httplib::Response& response);
    // cpp-httplib's logger: records the requests it answered itself, without calling Answer.
    void LogRefused(const httplib::Request& request, const httplib::Response& response);

private:
    struct Reply;
    Reply Decide(const Request& request, const Fault& fault, bool head);
    static Reply RefusedHead(int status);
    Reply FileReply(const Request& request, const Fault& fault, bool head);
    // id: the request's number in the log, which counts the body bytes sent.
    void Emit(Reply reply, const Fault& fault, bool head, httplib::Response& response, std::uint64_t id);

    const Options& options_;
    FaultTable& faults_;
    RouteTable& routes_;
    RequestLog& log_;
    StopSignal& stop_;
    FileDigests digests_;
};

}  // namespace publisher
