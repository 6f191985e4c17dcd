// What the link engine needs of the serial port: one port with its one-shot
// timer trigger. platform/ implements it with Qt's serial port; tests with a
// scripted line and a virtual clock (tests/common/FakeLink.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// One serial port with its one-shot timer trigger. Everything is called on
// one thread; the trigger's handler runs on that thread too.
class ISerialPort {
 public:
  enum class TOpenResult { orOk, orInUse, orFailed };

  virtual ~ISerialPort() = default;
  // True when the port exists, also when another program holds it.
  virtual bool PortExists(uint16_t comNumber) = 0;
  // Opens at 9600 baud, 7 data bits, even parity, 1 stop bit, DTR off, RTS on.
  virtual TOpenResult Open(uint16_t comNumber) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual void FlushInBuffer() = 0;
  virtual void FlushOutBuffer() = 0;
  virtual bool CharReady() = 0;
  virtual uint8_t GetChar() = 0;  // next received byte; only after CharReady()
  // Queues every byte for sending, zero bytes included, unchanged.
  virtual void PutString(const std::string& bytes) = 0;
  // Arms (activate) or disarms the one-shot trigger for `ticks` ticks of 55 ms.
  virtual void SetTimerTrigger(unsigned ticks, bool activate) = 0;
  virtual void SetOnTriggerTimer(std::function<void()> handler) = 0;
  // The handler runs, on the same thread, whenever newly received characters
  // are waiting, so that they can be read before the next trigger.
  virtual void SetOnTriggerAvail(std::function<void()> handler) = 0;

  // Why the last PortExists or Open said no, in words for the user: the
  // device it tried ("/dev/ttyUSB0") and the system's reason ("Permission
  // denied"). Either may be empty when the port does not know.
  struct TOpenError {
    std::string device;
    std::string reason;
  };
  virtual TOpenError LastOpenError() const { return {}; }
  // Why the open port has gone away under the program (a USB adapter pulled
  // out, a hang-up, a read error the device keeps giving); empty while it is
  // usable. Cleared by the next Open.
  virtual std::string LostReason() const { return std::string(); }
};

using SerialPortFactory = std::function<std::unique_ptr<ISerialPort>()>;
