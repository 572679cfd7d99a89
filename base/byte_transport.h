// ByteTransport: an ordered, reliable stream of bytes in both directions, as the SSH session
// needs it underneath: bytes in, bytes out, when more may be written, when it closed. A TCP
// socket is one (net/socket_transport.h); so is any other byte stream that runs on the
// thread's message loop, a channel of another SSH session for example.
//
// Implementing one:
// - Receive and Send never block. Receive copies what has arrived (at most `length` bytes)
//   and returns the count; 0 when the stream has ended in order; -1 when nothing is there now
//   or the stream failed (LastError tells which: kErrorWouldBlock for "nothing now"). Send
//   takes as much as it can and returns the count, or -1 with LastError set the same way;
//   `more` says that further bytes follow at once, so the transport may hold a small piece
//   back to join them.
// - The user is told through Events, always from the message loop and never from inside a
//   Receive or Send call: Connected once the stream is up (or failed to come up, with an error),
//   Readable when bytes arrived, Writable once the stream is up and again after a Send took
//   fewer bytes than offered and room is back, Closed when the peer ended the stream (bytes it sent
//   before that stay readable until Receive returns 0 or -1). A user may destroy the transport
//   inside any of these calls; the implementation touches nothing of itself after calling one.
// - NotifyLater queues Readable or Closed behind what is already waiting, to be delivered on a
//   later turn of the loop: the session uses it to finish a read it left, or to tear down
//   outside the handler that noticed the end.
// - Once Close has been called (or before the stream exists) Open is false and no more
//   Events are delivered.
#pragma once

namespace bvk {

class ByteTransport {
 public:
  class Events {
   public:
    virtual ~Events() = default;
    virtual void TransportConnected(int error) = 0;
    virtual void TransportReadable(int error) = 0;
    virtual void TransportWritable(int error) = 0;
    virtual void TransportClosed(int error) = 0;
  };

  enum class Later { kReadable, kClosed };

  virtual ~ByteTransport() = default;

  // Where the notifications go from now on; null: nowhere.
  virtual void SetEvents(Events* events) = 0;
  virtual int Receive(void* buffer, int length) = 0;
  virtual int Send(const void* bytes, int length, bool more) = 0;
  // The error of the last Receive or Send that returned -1.
  virtual int LastError() const = 0;
  virtual bool Open() const = 0;
  virtual void Close() = 0;
  virtual void NotifyLater(Later event, int error) = 0;
};

}  // namespace bvk
