#include "QtSerialPort.h"

#include <algorithm>
#include <climits>
#include <exception>

#include <QtGlobal>

#include "ComPorts.h"
#include "SerialOpen.h"

TQtSerialPort::TQtSerialPort() {
  FTrigger.setSingleShot(true);
  QObject::connect(&FTrigger, &QTimer::timeout, &FTrigger, [this] { OnTrigger(); });
  QObject::connect(&FPort, &QSerialPort::readyRead, &FPort, [this] { OnReadyRead(); });
  QObject::connect(&FPort, &QSerialPort::errorOccurred, &FPort,
                   [this](QSerialPort::SerialPortError e) { OnPortError(e); });
}

TQtSerialPort::~TQtSerialPort() {
  FTrigger.stop();
  QObject::disconnect(&FPort, nullptr, nullptr, nullptr);
  FPort.close();
}

bool TQtSerialPort::PortExists(uint16_t comNumber) {
  if (ComPortExists(comNumber)) return true;
  const std::string path = DevicePathForComNumber(comNumber);
  FOpenError = {path, path.empty() ? "no device has this number"
                                   : "there is no such device (is it plugged in?)"};
  return false;
}

ISerialPort::TOpenResult TQtSerialPort::Open(uint16_t comNumber) {
  const std::string path = DevicePathForComNumber(comNumber);
  if (path.empty()) {
    Close();
    FOpenError = {path, "no device has this number"};
    return TOpenResult::orFailed;
  }
  return OpenDevice(path);
}

ISerialPort::TOpenResult TQtSerialPort::OpenDevice(const std::string& path) {
  Close();
  FOpenError = {path, std::string()};
  FLostReason.clear();
  FPort.setPortName(QString::fromStdString(path));
  FPort.setBaudRate(QSerialPort::Baud9600);
  FPort.setDataBits(QSerialPort::Data7);
  FPort.setParity(QSerialPort::EvenParity);
  FPort.setStopBits(QSerialPort::OneStop);
  FPort.setFlowControl(QSerialPort::NoFlowControl);
  if (!FPort.open(QIODevice::ReadWrite)) {
    const TOpenResult result = serial_open::ClassifyOpenFailure(FPort.error(), FPort.errorString());
    FOpenError.reason = FPort.errorString().toStdString();
    FPort.clearError();
    return result;
  }
  if (!serial_open::ClaimOpenedDevice(FPort)) {
    Close();
    FOpenError = {path, "another program holds it"};
    return TOpenResult::orInUse;
  }
  // A pseudo-terminal or a bare adapter has no modem lines; the logger works
  // without them, so a failure to set them is no failure to open.
  FPort.setDataTerminalReady(false);
  FPort.setRequestToSend(true);
  // QSerialPort does not flush on open: drop what the device held before.
  FPort.clear(QSerialPort::AllDirections);
  FPort.clearError();
  return TOpenResult::orOk;
}

void TQtSerialPort::Close() {
  if (FPort.isOpen()) FPort.close();
  FPort.clearError();
  FReceived.clear();
  FReadPos = 0;
}

bool TQtSerialPort::IsOpen() const {
  return FPort.isOpen();
}

void TQtSerialPort::FlushInBuffer() {
  FReceived.clear();
  FReadPos = 0;
  if (FPort.isOpen()) FPort.clear(QSerialPort::Input);
}

void TQtSerialPort::FlushOutBuffer() {
  if (FPort.isOpen()) FPort.clear(QSerialPort::Output);
}

bool TQtSerialPort::CharReady() {
  if (FReadPos < FReceived.size()) return true;
  FReceived.clear();
  FReadPos = 0;
  if (!FPort.isOpen()) return false;
  const QByteArray data = FPort.readAll();
  FReceived.assign(data.constData(), static_cast<size_t>(data.size()));
  return !FReceived.empty();
}

uint8_t TQtSerialPort::GetChar() {
  if (!CharReady()) return 0;
  return static_cast<uint8_t>(FReceived[FReadPos++]);
}

void TQtSerialPort::PutString(const std::string& bytes) {
  if (!FPort.isOpen() || bytes.empty()) return;
  FPort.write(bytes.data(), static_cast<qint64>(bytes.size()));
  FPort.flush();  // hand to the device now rather than on the next event
}

void TQtSerialPort::SetTimerTrigger(unsigned ticks, bool activate) {
  if (!activate) {
    FTrigger.stop();
    return;
  }
  const unsigned maxTicks = INT_MAX / kTickMs;
  FTrigger.start(static_cast<int>(std::min(ticks, maxTicks)) * kTickMs);
}

void TQtSerialPort::SetOnTriggerTimer(std::function<void()> handler) {
  FOnTrigger = std::move(handler);
}

void TQtSerialPort::SetOnTriggerAvail(std::function<void()> handler) {
  FOnAvail = std::move(handler);
}

void TQtSerialPort::OnTrigger() {
  // A copy, so that the handler may replace itself.
  const std::function<void()> handler = FOnTrigger;
  if (!handler) return;
  // An exception must not unwind through Qt's event loop, which would end the
  // program. The engine's tick catches its handlers' own; what still arrives
  // here (its failure report threw) finds the tick re-armed: log and go on.
  try {
    handler();
  } catch (const std::exception& e) {
    qCritical("Serial port tick: %s", e.what());
  }
}

void TQtSerialPort::OnReadyRead() {
  const std::function<void()> handler = FOnAvail;
  if (!handler) return;
  // As for the trigger: nothing may unwind through the event loop.
  try {
    handler();
  } catch (const std::exception& e) {
    qCritical("Serial port receive: %s", e.what());
  }
}

void TQtSerialPort::OnPortError(QSerialPort::SerialPortError error) {
  // After a hang-up the device keeps signalling readable and every read fails:
  // close it rather than spin, and say why, so that the engine ends the link.
  if ((error == QSerialPort::ResourceError || error == QSerialPort::ReadError) && FPort.isOpen()) {
    // Either error here means the device has gone (which of the two comes
    // depends on the system and the moment). The system's text is whatever
    // error came last, often "No such file or directory": no help to a user.
    FLostReason = "the device was unplugged or hung up";
    FPort.close();
    FReceived.clear();
    FReadPos = 0;
  }
}
