#include "QtSerialPort.h"

#include <algorithm>
#include <climits>
#include <exception>

#include <QtGlobal>

#include "ComPorts.h"
#include "SerialOpen.h"

QtSerialPort::QtSerialPort() {
  trigger_.setSingleShot(true);
  QObject::connect(&trigger_, &QTimer::timeout, &trigger_, [this] { OnTrigger(); });
  QObject::connect(&port_, &QSerialPort::readyRead, &port_, [this] { OnReadyRead(); });
  QObject::connect(&port_, &QSerialPort::errorOccurred, &port_,
                   [this](QSerialPort::SerialPortError e) { OnPortError(e); });
}

QtSerialPort::~QtSerialPort() {
  trigger_.stop();
  QObject::disconnect(&port_, nullptr, nullptr, nullptr);
  port_.close();
}

bool QtSerialPort::PortExists(uint16_t comNumber) {
  if (ComPortExists(comNumber)) return true;
  const std::string path = DevicePathForComNumber(comNumber);
  openError_ = {path, path.empty() ? "no device has this number"
                                   : "there is no such device (is it plugged in?)"};
  return false;
}

ISerialPort::OpenResult QtSerialPort::Open(uint16_t comNumber) {
  const std::string path = DevicePathForComNumber(comNumber);
  if (path.empty()) {
    Close();
    openError_ = {path, "no device has this number"};
    return OpenResult::Failed;
  }
  return OpenDevice(path);
}

ISerialPort::OpenResult QtSerialPort::OpenDevice(const std::string& path) {
  Close();
  openError_ = {path, std::string()};
  lostReason_.clear();
  port_.setPortName(QString::fromStdString(path));
  port_.setBaudRate(QSerialPort::Baud9600);
  port_.setDataBits(QSerialPort::Data7);
  port_.setParity(QSerialPort::EvenParity);
  port_.setStopBits(QSerialPort::OneStop);
  port_.setFlowControl(QSerialPort::NoFlowControl);
  if (!port_.open(QIODevice::ReadWrite)) {
    const OpenResult result = serial_open::ClassifyOpenFailure(port_.error(), port_.errorString());
    openError_.reason = port_.errorString().toStdString();
    port_.clearError();
    return result;
  }
  if (!serial_open::ClaimOpenedDevice(port_)) {
    Close();
    openError_ = {path, "another program holds it"};
    return OpenResult::InUse;
  }
  // A pseudo-terminal or a bare adapter has no modem lines; the logger works
  // without them, so a failure to set them is no failure to open.
  port_.setDataTerminalReady(false);
  port_.setRequestToSend(true);
  // QSerialPort does not flush on open: drop what the device held before.
  port_.clear(QSerialPort::AllDirections);
  port_.clearError();
  return OpenResult::Ok;
}

void QtSerialPort::Close() {
  if (port_.isOpen()) port_.close();
  port_.clearError();
  received_.clear();
  readPos_ = 0;
}

bool QtSerialPort::IsOpen() const {
  return port_.isOpen();
}

void QtSerialPort::FlushInBuffer() {
  received_.clear();
  readPos_ = 0;
  if (port_.isOpen()) port_.clear(QSerialPort::Input);
}

void QtSerialPort::FlushOutBuffer() {
  if (port_.isOpen()) port_.clear(QSerialPort::Output);
}

bool QtSerialPort::CharReady() {
  if (readPos_ < received_.size()) return true;
  received_.clear();
  readPos_ = 0;
  if (!port_.isOpen()) return false;
  const QByteArray data = port_.readAll();
  received_.assign(data.constData(), static_cast<size_t>(data.size()));
  return !received_.empty();
}

uint8_t QtSerialPort::GetChar() {
  if (!CharReady()) return 0;
  return static_cast<uint8_t>(received_[readPos_++]);
}

void QtSerialPort::PutString(const std::string& bytes) {
  if (!port_.isOpen() || bytes.empty()) return;
  port_.write(bytes.data(), static_cast<qint64>(bytes.size()));
  port_.flush();  // hand to the device now rather than on the next event
}

void QtSerialPort::SetTimerTrigger(unsigned ticks, bool activate) {
  if (!activate) {
    trigger_.stop();
    return;
  }
  const unsigned maxTicks = INT_MAX / kTickMs;
  trigger_.start(static_cast<int>(std::min(ticks, maxTicks)) * kTickMs);
}

void QtSerialPort::SetOnTriggerTimer(std::function<void()> handler) {
  onTrigger_ = std::move(handler);
}

void QtSerialPort::SetOnTriggerAvail(std::function<void()> handler) {
  onAvail_ = std::move(handler);
}

void QtSerialPort::OnTrigger() {
  // A copy, so that the handler may replace itself.
  const std::function<void()> handler = onTrigger_;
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

void QtSerialPort::OnReadyRead() {
  const std::function<void()> handler = onAvail_;
  if (!handler) return;
  // As for the trigger: nothing may unwind through the event loop.
  try {
    handler();
  } catch (const std::exception& e) {
    qCritical("Serial port receive: %s", e.what());
  }
}

void QtSerialPort::OnPortError(QSerialPort::SerialPortError error) {
  // After a hang-up the device keeps signalling readable and every read fails:
  // close it rather than spin, and say why, so that the engine ends the link.
  if ((error == QSerialPort::ResourceError || error == QSerialPort::ReadError) && port_.isOpen()) {
    // Either error here means the device has gone (which of the two comes
    // depends on the system and the moment). The system's text is whatever
    // error came last, often "No such file or directory": no help to a user.
    lostReason_ = "the device was unplugged or hung up";
    port_.close();
    received_.clear();
    readPos_ = 0;
  }
}
