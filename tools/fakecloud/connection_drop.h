#pragma once
// Ends the TCP connection that carries a request without sending any HTTP answer, so the
// client sees a transport failure rather than an error status or a cut-off body.
#include <httplib.h>

#include "core/result.h"

namespace zn::fake {

// Call from the request's own handler. httplib goes on to write its answer and close the
// descriptor; that descriptor now leads to /dev/null, so nothing of it reaches the client.
Status dropConnection(const httplib::Request& req);

}  // namespace zn::fake
