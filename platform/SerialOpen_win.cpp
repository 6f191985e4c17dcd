// On Windows a COM port opens exclusively: a port that another program holds
// fails with ERROR_ACCESS_DENIED, which QSerialPort reports as PermissionError.
// COM ports carry no per-user access rights there, so that error means in use.
#include "SerialOpen.h"

namespace serial_open {

ISerialPort::TOpenResult ClassifyOpenFailure(QSerialPort::SerialPortError error, const QString&) {
  return error == QSerialPort::PermissionError ? ISerialPort::TOpenResult::orInUse
                                               : ISerialPort::TOpenResult::orFailed;
}

bool ClaimOpenedDevice(QSerialPort&) {
  return true;
}

}  // namespace serial_open
