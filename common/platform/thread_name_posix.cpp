#include <pthread.h>

#include "common/thread_name.h"

namespace tav {

void set_current_thread_name(const std::string& name) {
  // Linux refuses names longer than 15 bytes; cut on a UTF-8 boundary.
  std::size_t n = name.size() < 15 ? name.size() : 15;
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  const std::string cut = name.substr(0, n);
#if defined(__APPLE__)
  pthread_setname_np(cut.c_str());
#else
  pthread_setname_np(pthread_self(), cut.c_str());
#endif
}

}  // namespace tav
