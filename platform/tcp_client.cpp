/*
 * Drives a non-blocking TCP client, with optional TLS, through the event loop as a state machine.
 * Open resolves every address and ConnectNext tries them in order; FinishConnect checks each
 * attempt when the socket turns writable. BeginHandshake and ContinueHandshake run TLS, either
 * right after connecting or later through StartTls. OnEvent dispatches readiness by state, and
 * once open, Send writes what the socket accepts while ReadAvailable delivers bytes through
 * on_read. Failures go through Fail, which closes before on_error runs; any callback may close the
 * client, so state is checked again after each.
 */
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Bytes read in one go before control goes back to the loop.
constexpr std::size_t kReadBurst = 1 << 20;

SSL* AsSsl(void* p) { return static_cast<SSL*>(p); }

// Drains OpenSSL's error queue for this thread, joining every message after what, so later calls
// see no stale errors.
std::string OpenSslError(const char* what) {
  std::string reason = what;
  unsigned long code;
  bool first = true;
  while ((code = ERR_get_error()) != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    reason += first ? ": " : "; ";
    reason += text;
    first = false;
  }
  return reason;
}

// A buffer the size of in6_addr holds either address family.
bool IsIpAddress(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

void TcpClient::SslDeleter::operator()(void* ssl) const {
  // Each SSL has its own context from BeginHandshake; the context is fetched before SSL_free
  // invalidates ssl, and freeing it releases the reference SSL_CTX_new created.
  SSL_CTX* ctx = SSL_get_SSL_CTX(AsSsl(ssl));
  SSL_free(AsSsl(ssl));
  SSL_CTX_free(ctx);
}

TcpClient::TcpClient(EventLoop& loop) : loop_(loop) {}

TcpClient::~TcpClient() { Close(); }

void TcpClient::Open(const std::string& host, int port, bool implicit_tls, const TlsOptions& tls) {
  Close();
  host_ = host;
  tls_after_connect_ = implicit_tls;
  tls_options_ = tls;
  addresses_.clear();
  last_connect_error_.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // AF_UNSPEC with AI_ADDRCONFIG yields IPv4 and IPv6 addresses only for families this host has
  // configured.
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    Fail(SocketError::kConnect, host + ": " + gai_strerror(rc));
    return;
  }
  // The socket addresses are copied as bytes because freeaddrinfo releases the list.
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(ai->ai_addr);
    addresses_.emplace_back(bytes, bytes + ai->ai_addrlen);
  }
  freeaddrinfo(found);
  state_ = State::kConnecting;
  ConnectNext();
}

void TcpClient::ConnectNext() {
  while (!addresses_.empty()) {
    std::vector<unsigned char> address = std::move(addresses_.front());
    // The address is removed before it is tried, so a retry from FinishConnect continues with the
    // next one.
    addresses_.erase(addresses_.begin());
    const auto* sa = reinterpret_cast<const sockaddr*>(address.data());
    fd_ = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      last_connect_error_ = std::strerror(errno);
      continue;
    }
    // TCP_NODELAY sends small writes at once; the result of setsockopt is not checked.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A non-blocking connect normally answers EINPROGRESS; either way the outcome is read once the
    // socket turns writable.
    if (::connect(fd_, sa, static_cast<socklen_t>(address.size())) == 0 || errno == EINPROGRESS) {
      Watch(POLLOUT);
      return;
    }
    last_connect_error_ = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
  }
  // Reached when every address failed; the last error is reported, or "no address" when nothing
  // was tried.
  Fail(SocketError::kConnect,
       host_ + ": " + (last_connect_error_.empty() ? "no address" : last_connect_error_));
}

void TcpClient::Watch(short events) {
  // An existing watch only changes its events and stays bound to the descriptor it was made for,
  // which is why FinishConnect unwatches before closing a failed socket.
  if (watch_ != 0) {
    loop_.SetEvents(watch_, events);
  } else {
    watch_ = loop_.WatchFd(fd_, events, [this](short revents) { OnEvent(revents); });
  }
}

void TcpClient::OnEvent(short revents) {
  switch (state_) {
    case State::kConnecting:
      FinishConnect();
      break;
    case State::kHandshaking:
      ContinueHandshake();
      break;
    case State::kOpen:
      if (revents & (POLLIN | POLLHUP | POLLERR)) ReadAvailable();
      break;
    case State::kClosed:
      break;
  }
}

void TcpClient::FinishConnect() {
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds the outcome of the pending connect; a failing getsockopt counts as a connect
  // error too.
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) {
    last_connect_error_ = std::strerror(error);
    loop_.Unwatch(watch_);
    watch_ = 0;
    ::close(fd_);
    fd_ = -1;
    ConnectNext();
    return;
  }
  // Success drops the remaining addresses.
  addresses_.clear();
  if (tls_after_connect_) {
    BeginHandshake(tls_options_);
    return;
  }
  state_ = State::kOpen;
  Watch(POLLIN);
  if (on_connect) on_connect();
}

void TcpClient::StartTls(const TlsOptions& tls) {
  // Only a plain open connection can be upgraded; anything else closes the client through Fail.
  if (state_ != State::kOpen || ssl_ != nullptr) {
    Fail(SocketError::kConnect, "TLS cannot start on this connection");
    return;
  }
  BeginHandshake(tls);
}

void TcpClient::BeginHandshake(const TlsOptions& tls) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    Fail(SocketError::kConnect, OpenSslError("TLS setup failed"));
    return;
  }
  // Peers are verified against the system roots plus the optional CA file, and protocols below TLS
  // 1.2 are refused.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(ctx);
  if (!tls.ca_file.empty() &&
      SSL_CTX_load_verify_locations(ctx, tls.ca_file.c_str(), nullptr) != 1) {
    SSL_CTX_free(ctx);
    Fail(SocketError::kConnect, OpenSslError(("cannot read CA file " + tls.ca_file).c_str()));
    return;
  }
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    SSL_CTX_free(ctx);
    Fail(SocketError::kConnect, OpenSslError("TLS setup failed"));
    return;
  }
  // From here the deleter owns ssl and its context, so later failures release both through Close.
  ssl_.reset(ssl);
  // Partial writes let Send report how much went out; the moving-buffer mode lets a retry after
  // WANT_WRITE pass a different pointer for the same bytes.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_set_fd(ssl, fd_);
  // IP literals are checked against the certificate's IP addresses; names are sent as server name
  // indication and checked as host names.
  if (IsIpAddress(host_)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host_.c_str());
    SSL_set1_host(ssl, host_.c_str());
  }
  SSL_set_connect_state(ssl);
  state_ = State::kHandshaking;
  ContinueHandshake();
}

void TcpClient::ContinueHandshake() {
  SSL* ssl = AsSsl(ssl_.get());
  ERR_clear_error();
  const int rc = SSL_do_handshake(ssl);
  if (rc == 1) {
    state_ = State::kOpen;
    Watch(POLLIN);
    if (on_connect) on_connect();
    // Data that arrived together with the end of the handshake is already buffered.
    if (state_ == State::kOpen && SSL_pending(ssl) > 0) ReadAvailable();
    return;
  }
  const int error = SSL_get_error(ssl, rc);
  if (error == SSL_ERROR_WANT_READ) {
    Watch(POLLIN);
    return;
  }
  if (error == SSL_ERROR_WANT_WRITE) {
    Watch(POLLOUT);
    return;
  }
  // When verification failed, the failure is reported as a rejected certificate; otherwise the
  // error queue describes it.
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    Fail(SocketError::kConnect,
         std::string("TLS certificate not accepted: ") + X509_verify_cert_error_string(verify));
  } else {
    Fail(SocketError::kConnect, OpenSslError("TLS handshake failed"));
  }
}

SendResult TcpClient::Send(std::string_view data, std::size_t& written) {
  written = 0;
  if (state_ != State::kOpen) return SendResult::kError;
  // Empty data answers kSent with nothing written, without touching the socket.
  if (data.empty()) return SendResult::kSent;
  if (ssl_ != nullptr) {
    ERR_clear_error();
    // written may be smaller than data.size(); the caller sends the rest later.
    const int rc = SSL_write(AsSsl(ssl_.get()), data.data(), static_cast<int>(data.size()));
    if (rc > 0) {
      written = static_cast<std::size_t>(rc);
      return SendResult::kSent;
    }
    const int error = SSL_get_error(AsSsl(ssl_.get()), rc);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ)
      return SendResult::kWouldBlock;
    Fail(SocketError::kSend, OpenSslError("TLS send failed"));
    return SendResult::kError;
  }
  // MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of SIGPIPE.
  const ssize_t rc = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
  if (rc >= 0) {
    written = static_cast<std::size_t>(rc);
    return SendResult::kSent;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return SendResult::kWouldBlock;
  Fail(SocketError::kSend, std::strerror(errno));
  return SendResult::kError;
}

void TcpClient::ReadAvailable() {
  std::string chunk;
  bool closed_by_peer = false;
  std::string error;
  char buffer[65536];
  // Reads 64 KiB at a time until the socket is drained or 1 MiB has gathered, then hands the whole
  // chunk to on_read in one call.
  while (chunk.size() < kReadBurst) {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      const int rc = SSL_read(AsSsl(ssl_.get()), buffer, sizeof buffer);
      if (rc > 0) {
        chunk.append(buffer, static_cast<std::size_t>(rc));
        continue;
      }
      const int code = SSL_get_error(AsSsl(ssl_.get()), rc);
      if (code == SSL_ERROR_WANT_READ) break;
      if (code == SSL_ERROR_WANT_WRITE) {
        Watch(POLLIN | POLLOUT);
        break;
      }
      // A clean close_notify, an EOF with no error queued and errno 0, or OpenSSL's unexpected-EOF
      // reason all count as the peer closing.
      if (code == SSL_ERROR_ZERO_RETURN ||
          (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0) ||
          (code == SSL_ERROR_SSL &&
           ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
        ERR_clear_error();
        closed_by_peer = true;
      } else {
        error = OpenSslError("TLS receive failed");
      }
      break;
    }
    const ssize_t rc = ::recv(fd_, buffer, sizeof buffer, 0);
    if (rc > 0) {
      chunk.append(buffer, static_cast<std::size_t>(rc));
      continue;
    }
    if (rc == 0) {
      closed_by_peer = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = std::strerror(errno);
    }
    break;
  }
  // Bytes received before an error or EOF are delivered first; on_read may close the client, which
  // ends the call here.
  if (!chunk.empty() && on_read) on_read(chunk);
  if (state_ == State::kClosed) return;
  if (!error.empty()) {
    Fail(SocketError::kReceive, error);
  } else if (closed_by_peer) {
    // Close runs before on_disconnect, so the callback sees a closed client.
    Close();
    if (on_disconnect) on_disconnect();
  } else if (ssl_ != nullptr && SSL_pending(AsSsl(ssl_.get())) > 0) {
    ReadAvailable();  // the burst limit stopped us with decrypted bytes left
  }
}

void TcpClient::Fail(SocketError kind, const std::string& reason) {
  // Closing before on_error lets the callback open the client again.
  Close();
  if (on_error) on_error(kind, reason);
}

void TcpClient::Close() {
  if (watch_ != 0) {
    loop_.Unwatch(watch_);
    watch_ = 0;
  }
  // close_notify is sent only on an open TLS connection and is not awaited.
  if (ssl_ != nullptr && state_ == State::kOpen) SSL_shutdown(AsSsl(ssl_.get()));
  ssl_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Clearing the addresses stops any remaining connect attempts.
  addresses_.clear();
  state_ = State::kClosed;
}

}  // namespace platform
