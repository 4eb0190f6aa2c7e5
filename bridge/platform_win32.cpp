#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "bridge/platform.h"

namespace tav::bridge {

void prepare_stdio() {
  // No CR/LF translation: framing counts bytes and replies end in a bare LF.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace tav::bridge
