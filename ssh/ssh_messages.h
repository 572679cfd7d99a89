// The SSH-2 message numbers this client sends or reads (RFC 4250 §4.1, RFC 4253 §12, RFC 4419
// §5, RFC 4252 §6, RFC 4254 §9, RFC 4256 §3) and the disconnect reason it sends.
#pragma once

#include <cstdint>

namespace bvk {

// Transport layer generic messages.
inline constexpr uint8_t SSH_MSG_DISCONNECT = 1;
inline constexpr uint8_t SSH_MSG_IGNORE = 2;
inline constexpr uint8_t SSH_MSG_UNIMPLEMENTED = 3;
inline constexpr uint8_t SSH_MSG_DEBUG = 4;
inline constexpr uint8_t SSH_MSG_SERVICE_REQUEST = 5;
inline constexpr uint8_t SSH_MSG_SERVICE_ACCEPT = 6;
inline constexpr uint8_t SSH_MSG_EXT_INFO = 7;  // RFC 8308 §2.3

// Algorithm negotiation and key exchange.
inline constexpr uint8_t SSH_MSG_KEXINIT = 20;
inline constexpr uint8_t SSH_MSG_NEWKEYS = 21;
inline constexpr uint8_t SSH_MSG_KEXDH_INIT = 30;
inline constexpr uint8_t SSH_MSG_KEXDH_REPLY = 31;
// Group exchange (RFC 4419 §5) shares the method's range.
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_GROUP = 31;
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_INIT = 32;
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_REPLY = 33;
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_REQUEST = 34;
// The last number of the key-exchange method's own range (RFC 4250 §4.1.2).
inline constexpr uint8_t kLastKexMethodMessage = 49;

// User authentication. Number 60 means PK_OK, PASSWD_CHANGEREQ or INFO_REQUEST, depending on
// the method in use.
inline constexpr uint8_t SSH_MSG_USERAUTH_REQUEST = 50;
inline constexpr uint8_t SSH_MSG_USERAUTH_FAILURE = 51;
inline constexpr uint8_t SSH_MSG_USERAUTH_SUCCESS = 52;
inline constexpr uint8_t SSH_MSG_USERAUTH_BANNER = 53;
inline constexpr uint8_t SSH_MSG_USERAUTH_PK_OK = 60;
inline constexpr uint8_t SSH_MSG_USERAUTH_INFO_REQUEST = 60;
inline constexpr uint8_t SSH_MSG_USERAUTH_INFO_RESPONSE = 61;

// Connection protocol.
inline constexpr uint8_t SSH_MSG_GLOBAL_REQUEST = 80;
inline constexpr uint8_t SSH_MSG_CHANNEL_OPEN = 90;
inline constexpr uint8_t SSH_MSG_CHANNEL_OPEN_CONFIRMATION = 91;
inline constexpr uint8_t SSH_MSG_CHANNEL_OPEN_FAILURE = 92;
inline constexpr uint8_t SSH_MSG_CHANNEL_WINDOW_ADJUST = 93;
inline constexpr uint8_t SSH_MSG_CHANNEL_DATA = 94;
inline constexpr uint8_t SSH_MSG_CHANNEL_EXTENDED_DATA = 95;
inline constexpr uint8_t SSH_MSG_CHANNEL_EOF = 96;
inline constexpr uint8_t SSH_MSG_CHANNEL_CLOSE = 97;
inline constexpr uint8_t SSH_MSG_CHANNEL_REQUEST = 98;
inline constexpr uint8_t SSH_MSG_CHANNEL_SUCCESS = 99;
inline constexpr uint8_t SSH_MSG_CHANNEL_FAILURE = 100;

// RFC 4253 §7.1 and §12: message numbers below this one belong to the transport layer; only
// they may be sent while a key exchange is under way, and only they may arrive before the
// first one has ended.
inline constexpr uint8_t kFirstNonTransportMessage = 50;

// RFC 4253 §11.1: the reason the client gives when it ends the connection itself.
inline constexpr uint32_t SSH_DISCONNECT_BY_APPLICATION = 11;

}  // namespace bvk
