// The platform's sockets are public: see bvk/socket.h.
#pragma once

#include "bvk/socket.h"
