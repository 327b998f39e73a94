// termios2 takes any rate; its header cannot stand beside <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <unistd.h>

#include "hostlib/device_rate.h"
#include "hostlib/port_names.h"

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace hostside {

bool SetDeviceRate(const std::string& port, std::uint32_t baudRate) {
  // O_NONBLOCK keeps open from waiting for carrier detect, and O_NOCTTY keeps the device from
  // becoming the process's controlling terminal.
  const int fd = open(DevicePath(port).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios2 attributes{};
  bool set = ioctl(fd, TCGETS2, &attributes) == 0;
  if (set) {
    // Both rate fields are cleared and BOTHER is set in each, so the kernel reads c_ospeed and
    // c_ispeed as plain numbers and takes a rate that has no Bnnn constant.
    attributes.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    attributes.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    attributes.c_ospeed = baudRate;
    attributes.c_ispeed = baudRate;
    set = ioctl(fd, TCSETS2, &attributes) == 0;
  }
  close(fd);
  return set;
}

}  // namespace hostside
