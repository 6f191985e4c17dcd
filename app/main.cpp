// Program entry. Until the window exists it shows the version and the ports.
#include <QCoreApplication>
#include <QSerialPortInfo>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("Zarn Logger Check");
  std::printf("Zarn Logger Check %s\n", ZARN_VERSION);
  const auto ports = QSerialPortInfo::availablePorts();
  if (ports.isEmpty()) std::printf("No serial ports found.\n");
  for (const QSerialPortInfo& info : ports)
    std::printf("%s  %s\n", qPrintable(info.systemLocation()), qPrintable(info.description()));
  return 0;
}
