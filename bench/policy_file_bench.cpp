// Policy files: reading documents of 50 rules beside libxml2's xmlReadMemory
// on the same bytes (a DOM parse, the floor any XML reader pays), and
// access decisions against a file of 200 rules (the requester matched by
// the last rule, so every decision walks them all).
#include <libxml/parser.h>

#include <benchmark/benchmark.h>

#include "netbase/policy/policy_file.h"

namespace bench_policy_file {

namespace {

std::string policyText(int rules) {
  std::string text = "<?xml version=\"1.0\"?>\n<cross-domain-policy>\n";
  text += "  <site-control permitted-cross-domain-policies=\"master-only\"/>\n";
  for (int i = 0; i < rules; ++i) {
    text += "  <allow-access-from domain=\"*.host" + std::to_string(i) + ".example.org\" secure=\"false\"/>\n";
  }
  text += "</cross-domain-policy>\n";
  return text;
}

void BM_PolicyParse(benchmark::State& state) {
  const std::string text = policyText(50);
  tq::ServerMetaPolicy server;
  tq::PolicyLog log;
  for (auto _ : state) {
    tq::PolicyFile f("http://h.example/crossdomain.xml", &server, &log);
    bool ok = f.parse(text.c_str());
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_PolicyParse);

void BM_LibXml2ReadMemory(benchmark::State& state) {
  const std::string text = policyText(50);
  xmlInitParser();
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), "crossdomain.xml", nullptr, XML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_LibXml2ReadMemory);

void BM_PolicyDecision(benchmark::State& state) {
  const std::string text = policyText(200);
  tq::ServerMetaPolicy server;
  tq::PolicyLog log;
  tq::PolicyFile f("http://h.example/crossdomain.xml", &server, &log);
  if (!f.parse(text.c_str())) state.SkipWithError("policy text did not parse");
  const std::vector<std::string> noHeaders;
  for (auto _ : state) {
    bool allowed = f.allows(0, "www.host199.example.org", true, noHeaders, 0);
    benchmark::DoNotOptimize(allowed);
  }
}
BENCHMARK(BM_PolicyDecision);

}  // namespace

}  // namespace bench_policy_file
