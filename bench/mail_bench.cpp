// Throughput of the mail decoding path on message-sized inputs: base64 and quoted-printable
// bodies of about 5 MB, and a whole 5 MB message parsed, classified and decoded. Each input
// is also copied with memcpy, so the figures can be read against the machine's memory
// bandwidth; a summary table of MB/s (10^6 bytes) and the ratio to memcpy follows the
// benchmark output.
//
// Then the cost of many attachments of one name, for 4,000 and 20,000 of them: a message
// parsed, classified and its kept attachments decoded and named as the mail check names
// them, and the naming alone for that many names. The summary gives the ratio of the two
// sizes' times, which is 5 when the cost grows linearly.
//
// The inputs are built once, deterministically, before any timing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/text_helpers.h"
#include "mail/encodings.h"
#include "mail/mail_message.h"
#include "mail/mail_part.h"

namespace {

// Size of the binary payloads: base64 makes about 5 MB of text of them.
constexpr std::size_t kBinaryBytes = 3'700'000;
// Size of the German text before quoted-printable encoding.
constexpr std::size_t kGermanTextBytes = 4'300'000;

std::string RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// A PDF-like attachment: the usual header line, then incompressible bytes.
std::string PdfLikeBytes(std::size_t count) {
  std::string bytes = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  bytes += RandomBytes(count - bytes.size(), 1404);
  return bytes;
}

// ISO-8859-1 German prose in CR LF lines of 50 to 90 characters, so that the encoder sets
// a soft line break in the longer ones.
std::string GermanText(std::size_t count) {
  // ISO-8859-1, umlauts and sharp s written as octal escapes.
  constexpr std::string_view kWordList =
      "die der und M\374nchen K\366ln Stra\337e Gr\374\337e f\374r \374ber B\374rger Rechnung "
      "Bestellung Lieferung gem\344\337 Ma\337nahmen \304nderung \326ffnungszeiten \374blich "
      "m\366glich Gesch\344ft wir Ihnen freundlichen bitte schnell Betrag Euro Zahlung erhalten "
      "Kunden h\344ufig Pr\374fung Vertrag n\344chste Woche";
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start < kWordList.size();) {
    const std::size_t blank = std::min(kWordList.find(' ', start), kWordList.size());
    words.push_back(kWordList.substr(start, blank - start));
    start = blank + 1;
  }
  std::mt19937 generator(2026);
  std::string text;
  text.reserve(count + 128);
  std::size_t line_start = 0;
  std::size_t line_goal = 70;
  while (text.size() < count) {
    text += words[generator() % words.size()];
    const std::size_t line_length = text.size() - line_start;
    if (line_length >= line_goal) {
      text += generator() % 8 == 0 ? ".\r\n\r\n" : "\r\n";
      line_start = text.size();
      line_goal = 50 + generator() % 41;
    } else {
      text += generator() % 12 == 0 ? ", " : " ";
    }
  }
  return text;
}

std::string TestMessage() {
  std::string message =
      "Return-Path: <anna.berger@example.org>\r\n"
      "From: Anna Berger <anna.berger@example.org>\r\n"
      "To: Buchhaltung <buchhaltung@example.net>, \"Doe, John\" <john.doe@example.com>\r\n"
      "Subject: =?iso-8859-1?Q?Jahresabschlu=DF_2026?=\r\n"
      "Date: Mon, 14 Dec 2026 13:30:16 +0100\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"----=_Part_4711\"\r\n"
      "\r\n"
      "This is a multi-part message in MIME format.\r\n"
      "\r\n"
      "------=_Part_4711\r\n"
      "Content-Type: multipart/alternative; boundary=\"----=_Alt_0815\"\r\n"
      "\r\n"
      "------=_Alt_0815\r\n"
      "Content-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n"
      "Hallo zusammen,\r\n"
      "\r\n"
      "anbei der Jahresabschlu=DF f=FCr 2026 als PDF.\r\n"
      "\r\n"
      "Gru=DF, Anna\r\n"
      "\r\n"
      "------=_Alt_0815\r\n"
      "Content-Type: text/html; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n"
      "<html><body><p>Hallo zusammen,</p><p>anbei der Jahresabschlu=DF f=FCr 2026 =\r\n"
      "als PDF.</p><p>Gru=DF, Anna</p></body></html>\r\n"
      "\r\n"
      "------=_Alt_0815--\r\n"
      "\r\n"
      "------=_Part_4711\r\n"
      "Content-Type: application/pdf; name=\"Jahresabschluss 2026.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"Jahresabschluss 2026.pdf\"\r\n"
      "\r\n";
  message += mail::Base64Encode(PdfLikeBytes(kBinaryBytes));
  message += "\r\n------=_Part_4711--\r\n";
  return message;
}

constexpr std::int64_t kFewSameNames = 4'000;
constexpr std::int64_t kManySameNames = 20'000;

// A text body and count attachments all named "scan.pdf".
std::string SameNameMessage(std::int64_t count) {
  std::string message =
      "From: scanner@example.org\r\nSubject: Scans\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nDie Scans.\r\n";
  for (std::int64_t i = 0; i < count; ++i) {
    message +=
        "--b\r\nContent-Type: application/pdf; name=\"scan.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n";
  }
  return message + "--b--\r\n";
}

struct Inputs {
  std::string base64_body = mail::Base64Encode(RandomBytes(kBinaryBytes, 76));
  std::string quoted_printable_text =
      mail::QuotedPrintableEncode(GermanText(kGermanTextBytes), false);
  std::string message = TestMessage();
  std::map<std::int64_t, std::string> same_name_messages{
      {kFewSameNames, SameNameMessage(kFewSameNames)},
      {kManySameNames, SameNameMessage(kManySameNames)}};
};

const Inputs& GetInputs() {
  static const Inputs inputs;
  return inputs;
}

void DecodeTree(mail::MailPart& part, std::size_t& decoded_bytes) {
  part.Decode();
  decoded_bytes += part.DecodedBody().size();
  for (const auto& sub : part.SubParts()) DecodeTree(*sub, decoded_bytes);
}

void BM_Base64Decode(benchmark::State& state) {
  const std::string& input = GetInputs().base64_body;
  for (auto _ : state) {
    std::string bytes = mail::Base64Decode(input);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_QuotedPrintableDecode(benchmark::State& state) {
  const std::string& input = GetInputs().quoted_printable_text;
  for (auto _ : state) {
    std::string text = mail::QuotedPrintableDecode(input);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_ParseMessage(benchmark::State& state) {
  const std::string& input = GetInputs().message;
  for (auto _ : state) {
    mail::MailMessage message;
    message.Parse(input, true);
    message.FindParts();
    std::size_t decoded_bytes = 0;
    DecodeTree(message, decoded_bytes);
    benchmark::DoNotOptimize(decoded_bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// What the mail check does with a message of many attachments of one name, short of
// writing the files.
void BM_SameNameAttachments(benchmark::State& state) {
  const std::string& input = GetInputs().same_name_messages.at(state.range(0));
  for (auto _ : state) {
    mail::MailMessage message;
    message.Parse(input, true);
    message.FindParts();
    app::UsedFileNames used;
    std::size_t name_bytes = 0;
    for (mail::MailPart* part : message.AttachList()) {
      part->Decode();
      name_bytes += app::AttachmentFileName(part->GetFileName(), used).size();
    }
    benchmark::DoNotOptimize(name_bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Naming alone, for as many attachments of one name as the message has.
void BM_SameNameFileNames(benchmark::State& state) {
  for (auto _ : state) {
    app::UsedFileNames used;
    std::size_t name_bytes = 0;
    for (std::int64_t i = 0; i < state.range(0); ++i)
      name_bytes += app::AttachmentFileName("scan.pdf", used).size();
    benchmark::DoNotOptimize(name_bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Memcpy(benchmark::State& state, const std::string* source) {
  std::vector<char> target(source->size(), 1);
  for (auto _ : state) {
    std::memcpy(target.data(), source->data(), source->size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source->size()));
}

// Keeps each run's bytes per second for the summary, and prints as usual but without
// colour codes, so the output reads the same in a log file.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const auto counter = run.counters.find("bytes_per_second");
      if (counter != run.counters.end()) rates_[run.benchmark_name()] = counter->second.value;
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Bytes per second of the named run, 0 when it did not run.
  double Rate(const std::string& name) const {
    const auto it = rates_.find(name);
    return it == rates_.end() ? 0 : it->second;
  }

  // Real time of one iteration of the named run in its time unit, 0 when it did not run.
  double Time(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> rates_;
  std::map<std::string, double> times_;
};

struct SummaryRow {
  const char* label;
  const char* decode_run;
  const char* memcpy_run;
  double goal_mb_per_s;  // 0: none
};

void PrintSummary(const SummaryReporter& reporter) {
  static const SummaryRow kRows[] = {
      {"(a) base64 body", "Base64Decode", "Memcpy/Base64Body", 1000},
      {"(b) quoted-printable text", "QuotedPrintableDecode", "Memcpy/QuotedPrintableText", 0},
      {"(c) whole message", "ParseMessage", "Memcpy/Message", 250},
  };
  const Inputs& inputs = GetInputs();
  std::printf(
      "\nInputs: base64 body %zu bytes, quoted-printable text %zu bytes, message %zu bytes\n",
      inputs.base64_body.size(), inputs.quoted_printable_text.size(), inputs.message.size());
  std::printf("%-28s %12s %14s %10s %10s\n", "input", "MB/s", "memcpy MB/s", "ratio", "goal");
  for (const SummaryRow& row : kRows) {
    const double rate = reporter.Rate(row.decode_run) / 1e6;
    const double copy_rate = reporter.Rate(row.memcpy_run) / 1e6;
    if (rate == 0) continue;
    char goal[32] = "-";
    if (row.goal_mb_per_s > 0) {
      std::snprintf(goal, sizeof goal, "%s %.0f", rate >= row.goal_mb_per_s ? "met" : "MISSED",
                    row.goal_mb_per_s);
    }
    std::printf("%-28s %12.1f %14.1f %9.3fx %10s\n", row.label, rate, copy_rate,
                copy_rate > 0 ? rate / copy_rate : 0.0, goal);
  }

  std::printf("\n%-28s %12s %12s %10s\n", "same-name attachments", "4,000 (ms)", "20,000 (ms)",
              "ratio");
  for (const char* run : {"SameNameAttachments", "SameNameFileNames"}) {
    const double few = reporter.Time(std::string(run) + "/" + std::to_string(kFewSameNames));
    const double many = reporter.Time(std::string(run) + "/" + std::to_string(kManySameNames));
    if (few == 0 || many == 0) continue;
    std::printf("%-28s %12.3f %12.3f %9.2fx\n", run, few, many, many / few);
  }
  std::printf("(5x means linear growth, 25x quadratic)\n");
}

// The timed parse only means something when the message reads as built: one PDF
// attachment of the full size and both text bodies.
bool MessageReadsAsBuilt(const std::string& text) {
  mail::MailMessage message;
  message.Parse(text, true);
  message.FindParts();
  if (message.AttachList().size() != 1 || message.TextPlain().empty() || message.TextHTML().empty())
    return false;
  mail::MailPart& attachment = *message.AttachList().front();
  attachment.Decode();
  return attachment.DecodedBody() == PdfLikeBytes(kBinaryBytes);
}

}  // namespace

int main(int argc, char** argv) {
  const Inputs& inputs = GetInputs();
  if (!MessageReadsAsBuilt(inputs.message)) {
    std::fprintf(stderr, "mail_bench: the test message does not parse as built\n");
    return 1;
  }
  benchmark::RegisterBenchmark("Base64Decode", BM_Base64Decode)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("QuotedPrintableDecode", BM_QuotedPrintableDecode)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ParseMessage", BM_ParseMessage)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Memcpy/Base64Body", BM_Memcpy, &inputs.base64_body)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Memcpy/QuotedPrintableText", BM_Memcpy,
                               &inputs.quoted_printable_text)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Memcpy/Message", BM_Memcpy, &inputs.message)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SameNameAttachments", BM_SameNameAttachments)
      ->Arg(kFewSameNames)
      ->Arg(kManySameNames)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SameNameFileNames", BM_SameNameFileNames)
      ->Arg(kFewSameNames)
      ->Arg(kManySameNames)
      ->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(reporter);
  return 0;
}
