// SftpReader: the sticky-error reader over an SFTP reply body (see ssh/wire_reader.h).
#pragma once

#include "base/wire_reader.h"
