// On Unix a port can be held three ways: a UUCP lock file (Qt's own and that
// of minicom and friends), the TIOCEXCL exclusive mode (Qt's own and others':
// opening then fails with EBUSY), or flock() on the device (picocom, ...).
#include <sys/file.h>

#include <QCoreApplication>
#include <cerrno>

#include "SerialOpen.h"

namespace serial_open {

ISerialPort::TOpenResult ClassifyOpenFailure(QSerialPort::SerialPortError error,
                                             const QString& errorText) {
  if (error != QSerialPort::PermissionError) return ISerialPort::TOpenResult::orFailed;
  // Qt reports all three as PermissionError; only its text tells them apart
  // from a plain lack of access rights ("Permission denied", EACCES).
  const QString lockHeld =
      QCoreApplication::translate("QSerialPort", "Permission error while locking the device");
  if (errorText == lockHeld || errorText == qt_error_string(EBUSY))
    return ISerialPort::TOpenResult::orInUse;
  return ISerialPort::TOpenResult::orFailed;
}

bool ClaimOpenedDevice(QSerialPort& port) {
  const int fd = static_cast<int>(port.handle());
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  // Devices without flock support are not held by anyone through it.
  return errno != EWOULDBLOCK;
}

}  // namespace serial_open
