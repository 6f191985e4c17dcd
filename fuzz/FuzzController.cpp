// The characters a logger sends, fed to the check controller as the window
// runs it: connect, clock set, live readings, download, save and the report,
// on the scripted serial line and a virtual clock. The input is a series of
// chunks, as for the link target:
//   action byte, length byte, that many characters (fewer at the end)
// with the actions of FuzzControllerRig.h. The controller starts connecting
// before the first chunk. Whatever the logger sends, nothing may escape a
// handler or a tick, the disconnect at the end must finish, and the report
// must hold no character that could move a terminal's cursor or forge a line.

#include <memory>
#include <string>

#include "FuzzControllerRig.h"
#include "FuzzEntries.h"
#include "FuzzSupport.h"
#include "OpenSslCrypto.h"

int FuzzController(const uint8_t* data, size_t size) {
  static TOpenSslCrypto crypto;
  SetCryptoProvider(&crypto);
  {
    fuzzrig::ControllerRig rig;
    rig.ctl.btnConnectClick();
    size_t at = 0;
    while (at + 2 <= size) {
      const uint8_t action = data[at];
      size_t length = data[at + 1];
      at += 2;
      if (length > size - at) length = size - at;
      rig.Step(action, std::string(reinterpret_cast<const char*>(data + at), length));
      at += length;
    }
    const std::string report = rig.Report();
    for (size_t i = 0; i < report.size();) {
      uint32_t cp = 0;
      if (!rtl::DecodeUtf8(report, i, cp)) fuzzsupport::Fail("the report is not whole UTF-8");
      if (cp != '\n' && rtl::IsControlOrFormatChar(cp))
        fuzzsupport::Fail("a control or format character in the report");
    }
  }
  SetCryptoProvider(nullptr);
  return 0;
}
