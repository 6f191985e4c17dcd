// The report's two forms: the text file, and the PDF read back with
// poppler's pdftotext and pdfinfo (Debian poppler-utils).
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <vector>

#include "ReportTestSupport.h"
#include "ReportWriter.h"

namespace {

// Checks both report forms against one complete session: the findings are built into a report,
// which is rendered as text or saved, and a PDF is read back through external tools. Each test
// gets its own temporary folder, data file and copy of the good findings, which it may change
// before building the report. The text form is the yardstick: a saved .txt must equal it byte for
// byte, and a PDF must hold its lines. A file that cannot be opened reads as an empty string, so a
// check for its content fails.
std::string ReadAll(const std::string& path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

struct ReportForms : testing::Test {
  // Runs once before the first test of the suite, since the PDF writer needs the application
  // object; it stays alive until the process ends.
  static void SetUpTestSuite() { EnsureGuiApp(); }
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    dataFile = dir.filePath("Zarn 1234-56 2026-12-31 1015.lfz").toStdString();
    QFile f(QString::fromStdString(dataFile));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // These bytes must stay in step with kAbcSha256. They reach the disk at the latest when f is
    // closed at the end of SetUp, before a test hashes the file.
    f.write("abc");
    // Comes last because the findings carry the path of the data file.
    good = GoodFindings(dataFile, kAbcSha256);
  }
  std::string Path(const char* name) { return dir.filePath(name).toStdString(); }

  // The PDF's text and page facts.
  void ReadPdf(const std::string& pdf, std::string& text, std::string& info) {
    bool ok = false;
    // The final "-" sends the text to standard output, where RunCommand reads it. Quoting keeps a
    // path with a blank, such as "Zarn report.PDF", one argument. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    text = RunCommand("pdftotext -layout " + Quoted(pdf) + " -", ok);
    ASSERT_TRUE(ok) << "pdftotext (poppler-utils) is needed";
    info = RunCommand("pdfinfo " + Quoted(pdf), ok);
    ASSERT_TRUE(ok) << "pdfinfo (poppler-utils) is needed";
  }

  // Deletes the folder and what is in it when the fixture is destroyed.
  QTemporaryDir dir;
  std::string dataFile;
  TCheckFindings good;
};

TEST_F(ReportForms, TextFormHoldsEverySection) {
  // The report's date has no time part, hence 00:00:00 in the heading, while the session itself
  // starts at 10:15:01.
  const std::string text = ReportText(BuildCheckReport(good, rtl::EncodeDate(2026, 12, 31)));
  const std::vector<std::string> lines = Lines(text);
  // Whole lines are compared, so the columns count too: two blanks, then a label filled up to 24
  // characters, then the value.
  const std::string expected[] = {
      "Zarn Logger Check report",
      "  Date and time           31 Dec 2026  00:00:00",
      "  Port                    COM3",
      "All checks passed",
      "Logger",
      "  Serial number           1234/56",
      "  Survey name             Site A",
      "Clock",
      "  Logger time             31 Dec 2026  10:15:03",
      "  Verdict                 The clock is correct",
      "Live reading",
      "                Amps        kW      kVAr       kVA  Power factor",
      "  L1           10.00      2.30      0.10      2.40  0.96",
      "  L2               -         -         -         -  -",
      "  Total        10.00      2.30      0.10      2.40  0.96",
      "Download",
      "  Records received        120 of 120",
      "  SHA-256 of the file     ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "Results log",
      "  10:16:00  Saved to " + dataFile,
  };
  for (const std::string& want : expected)
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << text;
  // In the order of the sections.
  size_t at = 0;
  // Each search starts where the last heading was found, so a heading out of order is missed. The
  // line breaks on both sides keep a word inside another line from matching.
  for (const char* heading :
       {"\nLogger\n", "\nClock\n", "\nLive reading\n", "\nDownload\n", "\nResults log\n"}) {
    const size_t found = text.find(heading, at);
    ASSERT_NE(found, std::string::npos) << heading;
    at = found;
  }
}

TEST_F(ReportForms, LoggerTextCannotChangeTheLayout) {
  // Line count with harmless text, the base for the comparison below.
  const size_t cleanLines = Lines(ReportText(BuildCheckReport(good, 0))).size();
  // A survey name with line breaks, a form feed, an escape sequence, a C1
  // control, a line separator, a direction override and a broken byte.
  good.logger.survey = "Site\nA\r\x0c\x1b[2J\xc2\x85\xe2\x80\xa8\xe2\x80\xae\xff<b>&amp;</b> é";
  good.results.push_back("10:20:00  A line\nwith a break");
  const TCheckReport report = BuildCheckReport(good, 0);
  const std::string text = ReportText(report);
  EXPECT_EQ(Lines(text).size(), cleanLines + 1);  // the one new results line
  // Each replaced character gives one question mark, however many bytes it has. The line break
  // gives the first; carriage return, form feed and escape give the next three, and "[2J" stays as
  // plain text. The C1 control, line separator, direction override and broken byte give the last
  // four.
  EXPECT_NE(text.find("  Survey name             Site?A???"
                      "[2J????"
                      "<b>&amp;</b> é\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  10:20:00  A line?with a break\n"), std::string::npos);

  // The PDF draws the same characters as plain text: the markup stays words.
  const std::string pdf = Path("unsafe.pdf");
  SaveReport(report, pdf);
  std::string pdfText, info;
  ReadPdf(pdf, pdfText, info);
  // If the markup were interpreted, the tags would vanish and "&amp;" would turn into "&".
  // Squeezing removes the column blanks, which differ between the two forms.
  EXPECT_NE(Squeezed(pdfText).find("Survey name Site?A???"
                                   "[2J????"
                                   "<b>&amp;</b> é"),
            std::string::npos)
      << pdfText;
}

TEST_F(ReportForms, SafeTextTable) {
  // A well-formed but unwanted character becomes one mark, as the two bytes of the C1 case show.
  // Malformed input gets one mark per byte: three for the surrogate, two for the sequence cut
  // short. A tab becomes a blank.
  const std::pair<std::string, std::string> cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"tab\there", "tab here"},
      {"Zürich – 5 °C", "Zürich – 5 °C"},
      {"\x7f\x01", "??"},
      {"\xc2\x9f", "?"},                         // C1
      {"\xe2\x80\xa9\xe2\x81\xa6", "??"},        // paragraph separator, isolate
      {"\xc0\xaf", "??"},                        // overlong
      {"\xed\xa0\x80", "???"},                   // surrogate
      {"\xe2\x82", "??"},                        // cut short
      {"\xf0\x9f\x94\x8b", "\xf0\x9f\x94\x8b"},  // outside the BMP, kept
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(ReportSafeText(in), out) << in;
}

TEST_F(ReportForms, PdfHoldsTheTextLinesOnOneA4Page) {
  const TCheckReport report = BuildCheckReport(good, rtl::EncodeDate(2026, 12, 31));
  // The capital extension must still select the PDF form, and the blank in the name tests the
  // quoting.
  const std::string pdf = Path("Zarn report.PDF");
  // With this variable set, the report is also saved to the path it names, outside the temporary
  // folder, and so outlives the test.
  if (const char* keep = std::getenv("ZARN_REPORT_SAMPLE")) SaveReport(report, keep);
  SaveReport(report, pdf);
  EXPECT_EQ(ReadAll(pdf).rfind("%PDF-", 0), 0u);

  std::string pdfText, info;
  ReadPdf(pdf, pdfText, info);
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)\n"), std::string::npos) << info;
  const std::string squeezed = Squeezed(pdfText);
  // Squeezing both sides lets a line match even if the PDF wraps it or spaces its columns
  // differently. Empty lines would match anywhere, and rules made of "=" are not looked for in the
  // PDF.
  for (const std::string& line : Lines(ReportText(report))) {
    const std::string want = Squeezed(line);
    if (want.empty() || want.find_first_not_of('=') == std::string::npos) continue;
    EXPECT_NE(squeezed.find(want), std::string::npos) << want << "\n--- PDF text:\n" << pdfText;
  }
}

TEST_F(ReportForms, LongSessionGoesOnToMorePages) {
  for (int i = 0; i < 120; ++i)
    good.results.push_back("11:00:00  Contact with the logger was lost. " + std::to_string(i));
  const std::string pdf = Path("long.pdf");
  const TCheckReport report = BuildCheckReport(good, 0);
  SaveReport(report, pdf);
  std::string pdfText, info;
  ReadPdf(pdf, pdfText, info);
  EXPECT_EQ(info.find("Pages:           1\n"), std::string::npos) << info;
  const std::string squeezed = Squeezed(pdfText);
  // The first and last of the added lines must both survive the page breaks; pdftotext's form
  // feeds count as blanks. Number 119 is searched without a blank after it because it may end the
  // text.
  EXPECT_NE(squeezed.find("lost. 0 "), std::string::npos);
  EXPECT_NE(squeezed.find("lost. 119"), std::string::npos);
}

TEST_F(ReportForms, TextByExtensionAndSafeReplace) {
  const TCheckReport report = BuildCheckReport(good, 0);
  const std::string txt = Path("report.txt");
  SaveReport(report, txt);
  EXPECT_EQ(ReadAll(txt), ReportText(report));
  // The extension needs its dot, and its case does not matter: "a.Pdf" counts, the bare name "pdf"
  // does not.
  EXPECT_FALSE(IsPdfReportName("report.txt"));
  EXPECT_TRUE(IsPdfReportName("a.Pdf"));
  EXPECT_FALSE(IsPdfReportName("pdf"));

  // A folder that does not exist: a clear error, nothing half written.
  EXPECT_THROW(SaveReport(report, Path("no such folder/r.pdf")), Exception);
  // The failed save must not create the missing folder on its way.
  EXPECT_FALSE(QFile::exists(dir.filePath("no such folder")));

  EXPECT_EQ(Sha256OfFile(dataFile),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A missing file throws, so it cannot pass for a file with some hash.
  EXPECT_THROW(Sha256OfFile(Path("missing")), Exception);
}

}  // namespace
