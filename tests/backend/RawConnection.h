#pragma once
// A client connection to the back end under the test's control, byte by byte: plain TCP from any loopback
// address (127.0.0.2 counts as another client than 127.0.0.1), optionally with a TLS handshake using the
// development client certificate, so that a test can be slow, idle or send what no HTTP client would.
#include <openssl/ssl.h>

#include <string>
#include <string_view>

namespace zdtest {

class RawConnection {
public:
    // Connects to 127.0.0.1:port from the given loopback address; receiveBuffer (bytes, 0 for the system's
    // default) makes a client that takes its replies slowly.
    RawConnection(int port, const std::string& from = "127.0.0.1", int receiveBuffer = 0);
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    ~RawConnection();

    bool connected() const { return fd_ >= 0; }
    // The TLS handshake with the development client certificate; false when it fails.
    bool startTls(const std::string& certsDir);
    // Waits up to `seconds` for the server to take the end of the handshake (its session tickets, which it
    // sends then, have come) or to end the connection; false when neither came. Right after startTls.
    bool handshakeTakenByServer(double seconds);
    // Writes all bytes; false when the connection is gone.
    bool send(std::string_view bytes);
    // Whether something (or the end of the stream) can be read within the time.
    bool readable(double seconds);
    // Reads what arrives until the server ends the stream or nothing comes for `seconds`; answers it all.
    std::string readUntilClosed(double seconds);
    // Reads until what arrived contains `text`, the server ends the stream or `seconds` have passed; answers
    // what arrived.
    std::string readUntilFound(std::string_view text, double seconds);
    // Reads what has come by now, at most `most` bytes, without waiting; answers it.
    std::string readAvailable(std::size_t most);
    // Whether the server ended the stream (seen by a read).
    bool closedByServer() const { return closed_; }
    // Whether it ended TLS with a close_notify first (seen by a TLS read), as a graceful end does.
    bool closedWithCloseNotify() const { return closeNotify_; }
    // Waits up to `seconds` for the server to end the stream, dropping what arrives.
    bool closedWithin(double seconds);
    // The status of the first reply received so far, 0 when none.
    static int statusOf(const std::string& reply);

private:
    // After a read that gave nothing: the stream has ended.
    void ended(int result);

    int fd_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    bool closed_ = false;
    bool closeNotify_ = false;
};

}  // namespace zdtest
