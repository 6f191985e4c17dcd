// The link engine's serial port, on QSerialPort, with its one-shot trigger on
// a QTimer. Lives on the thread that creates it: the trigger's handler and
// every notification run there, through that thread's event loop.
#pragma once

#include <QSerialPort>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

#include "SerialPort.h"

class QtSerialPort : public ISerialPort {
 public:
  // Length of one trigger tick.
  static constexpr int kTickMs = 55;

  QtSerialPort();
  ~QtSerialPort() override;
  QtSerialPort(const QtSerialPort&) = delete;
  QtSerialPort& operator=(const QtSerialPort&) = delete;

  bool PortExists(uint16_t comNumber) override;
  OpenResult Open(uint16_t comNumber) override;
  void Close() override;
  bool IsOpen() const override;
  void FlushInBuffer() override;
  void FlushOutBuffer() override;
  bool CharReady() override;
  uint8_t GetChar() override;
  void PutString(const std::string& bytes) override;
  void SetTimerTrigger(unsigned ticks, bool activate) override;
  void SetOnTriggerTimer(std::function<void()> handler) override;
  void SetOnTriggerAvail(std::function<void()> handler) override;
  TOpenError LastOpenError() const override { return openError_; }
  std::string LostReason() const override { return lostReason_; }

  // Opens the device at `path` (what Open does once the COM rule has named it).
  OpenResult OpenDevice(const std::string& path);

  // The device with its line settings, for diagnostics.
  const QSerialPort& Device() const { return port_; }

 private:
  void OnPortError(QSerialPort::SerialPortError error);
  void OnTrigger();
  void OnReadyRead();

  QSerialPort port_;
  QTimer trigger_;
  std::function<void()> onTrigger_;
  std::function<void()> onAvail_;
  std::string received_;  // read from the port, not yet taken by GetChar
  size_t readPos_ = 0;
  TOpenError openError_;
  std::string lostReason_;
};
