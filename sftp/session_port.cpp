#include "sftp/session_port.h"

#include "component/sftp_component.h"
#include "net/proxy_session.h"
#include "ssh/byte_buffer.h"

namespace bvk {

// The session does not carry a channel yet.
bool SendSftpPacket(SftpComponent&, const ByteBuffer&) { return false; }
bool SftpRemoteWindowOpen(SftpComponent&) { return false; }
uint32_t SftpRemoteMaxPacket(SftpComponent&) { return 0; }
uint32_t SftpLocalMaxPacket(SftpComponent&) { return 0; }
bool SftpLenientStatus(SftpComponent&) { return false; }

}  // namespace bvk
