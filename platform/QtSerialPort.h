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

class TQtSerialPort : public ISerialPort {
 public:
  // Length of one trigger tick.
  static constexpr int kTickMs = 55;

  TQtSerialPort();
  ~TQtSerialPort() override;
  TQtSerialPort(const TQtSerialPort&) = delete;
  TQtSerialPort& operator=(const TQtSerialPort&) = delete;

  bool PortExists(uint16_t comNumber) override;
  TOpenResult Open(uint16_t comNumber) override;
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
  TOpenError LastOpenError() const override { return FOpenError; }
  std::string LostReason() const override { return FLostReason; }

  // Opens the device at `path` (what Open does once the COM rule has named it).
  TOpenResult OpenDevice(const std::string& path);

  // The device with its line settings, for diagnostics.
  const QSerialPort& Device() const { return FPort; }

 private:
  void OnPortError(QSerialPort::SerialPortError error);
  void OnTrigger();
  void OnReadyRead();

  QSerialPort FPort;
  QTimer FTrigger;
  std::function<void()> FOnTrigger;
  std::function<void()> FOnAvail;
  std::string FReceived;  // read from the port, not yet taken by GetChar
  size_t FReadPos = 0;
  TOpenError FOpenError;
  std::string FLostReason;
};
