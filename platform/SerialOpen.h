// The system-specific half of opening a serial port (SerialOpen_<system>.cpp):
// telling a port that another program holds from other open failures.
#pragma once

#include <QSerialPort>

#include "SerialPort.h"

namespace serial_open {

// What a failed QSerialPort::open means.
ISerialPort::TOpenResult ClassifyOpenFailure(QSerialPort::SerialPortError error,
                                             const QString& errorText);

// Called right after a successful open. False when another program holds the
// device in a way QSerialPort does not see (the port must then be closed).
// May take a hold of its own that lasts as long as the port stays open.
bool ClaimOpenedDevice(QSerialPort& port);

}  // namespace serial_open
