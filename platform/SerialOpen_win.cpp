// On Windows a COM port opens exclusively: a port that another program holds
// fails with ERROR_ACCESS_DENIED, which QSerialPort reports as PermissionError.
// COM ports carry no per-user access rights there, so that error means in use.
#include "SerialOpen.h"

namespace serial_open {

ISerialPort::OpenResult ClassifyOpenFailure(QSerialPort::SerialPortError error, const QString&) {
  return error == QSerialPort::PermissionError ? ISerialPort::OpenResult::InUse
                                               : ISerialPort::OpenResult::Failed;
}

bool ClaimOpenedDevice(QSerialPort&) {
  return true;
}

}  // namespace serial_open
