// SPDX-License-Identifier: GPL-2.0-only
//
// scripts/board-detectors.sh on the console log of a real detector boot of
// the debug kernel (logs/detectors.log, trimmed to the marks and the
// reports' lines), on a real clean boot of it (logs/clean.log), and on the
// recorded log edited the ways a detector can fail: its report missing,
// in another fault's turn, or there before any fault.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/script_run.hpp"

namespace {

using ::testing::ElementsAreArray;

const std::string kTop = QN_SOURCE_DIR;
const std::string kLogs = kTop + "/tests/runner/logs/";

struct Detector {
	std::string fault;
	std::string words;
};

// the detectors in the order the boot trips them, with their own words
const std::vector<Detector> kDetectors = {
	{"lockdep", "WARNING: possible circular locking dependency detected"},
	{"sleep", "BUG: sleeping function called from invalid context"},
	{"kasan", "BUG: KASAN: slab-out-of-bounds in qn_faulty_init"},
	{"ubsan", "UBSAN: shift-out-of-bounds in"},
	{"leak", "unreferenced object 0x"},
	{"odebug", "ODEBUG: free active (active state 0) object type: "
		   "timer_list hint: qn_faulty_timer_fn"},
	{"list", "list_add double add"},
	{"fortify", "detected buffer overflow in memcpy"},
	{"usercopy", "usercopy: Kernel memory exposure attempt detected from "
		     "SLUB object"},
};

std::vector<std::string> read_lines(const std::string &path)
{
	std::ifstream in(path);
	std::vector<std::string> v;
	for (std::string l; std::getline(in, l);)
		v.push_back(l);
	EXPECT_FALSE(v.empty()) << "no lines in " << path;
	return v;
}

struct Result {
	int status = -1;
	std::vector<std::string> lines;
};

// Judges LINES as a boot's console log.
Result judge(const std::vector<std::string> &lines)
{
	qntest::TempFile log("qn-detectors-log");
	{
		std::ofstream f(log.path());
		for (const auto &l : lines)
			f << l << "\n";
	}
	qntest::ScriptRun run = qntest::run_script(
		{"bash", kTop + "/scripts/board-detectors.sh", log.path()});
	return {run.status, run.lines()};
}

// What the judgement prints when every detector passes but those given.
std::vector<std::string>
verdicts(const std::vector<std::pair<std::string, std::string>> &fails)
{
	std::vector<std::string> v;
	for (const auto &d : kDetectors) {
		std::string line = "PASS " + d.fault;
		for (const auto &[fault, why] : fails)
			if (fault == d.fault)
				line = "FAIL " + fault + ": " + why;
		v.push_back(line);
	}
	return v;
}

bool has(const std::string &line, const std::string &words)
{
	return line.find(words) != std::string::npos;
}

std::vector<std::string> without(std::vector<std::string> lines,
				 const std::string &words)
{
	std::erase_if(lines, [&](const std::string &l) { return has(l, words); });
	return lines;
}

// LINES with the first line holding WORDS moved to just after the mark of
// fault TO.
std::vector<std::string> moved(std::vector<std::string> lines,
			       const std::string &words, const std::string &to)
{
	std::string report;
	for (auto it = lines.begin(); it != lines.end(); ++it) {
		if (has(*it, words)) {
			report = *it;
			lines.erase(it);
			break;
		}
	}
	EXPECT_FALSE(report.empty()) << "no \"" << words << "\"";
	for (auto it = lines.begin(); it != lines.end(); ++it) {
		if (has(*it, "] BOARD-FAULT " + to)) {
			lines.insert(it + 1, report);
			break;
		}
	}
	return lines;
}

const std::vector<std::string> &recorded()
{
	static const std::vector<std::string> lines =
		read_lines(kLogs + "detectors.log");
	return lines;
}

TEST(DetectorBoot, RecordedBootPassesEveryDetector)
{
	Result r = judge(recorded());
	EXPECT_THAT(r.lines, ElementsAreArray(verdicts({})));
	EXPECT_EQ(r.status, 0);
}

class MissingReport : public ::testing::TestWithParam<Detector> {};

// Each detector on its own: its report gone, it alone fails.
TEST_P(MissingReport, FailsThatDetectorOnly)
{
	const Detector &d = GetParam();
	Result r = judge(without(recorded(), d.words));
	EXPECT_THAT(r.lines,
		    ElementsAreArray(verdicts(
			    {{d.fault, "no \"" + d.words + "\" in its turn"}})));
	EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(EachDetector, MissingReport,
			 ::testing::ValuesIn(kDetectors),
			 [](const auto &info) { return info.param.fault; });

TEST(DetectorBoot, ReportInAnotherFaultsTurnFailsBoth)
{
	const Detector &kasan = kDetectors[2];
	Result r = judge(moved(recorded(), kasan.words, "ubsan"));
	EXPECT_THAT(
		r.lines,
		ElementsAreArray(verdicts({
			{"kasan", "no \"" + kasan.words +
					  "\" in its turn (but in the "
					  "turn of ubsan)"},
			{"ubsan", "its fault also brought the report of: kasan"},
		})));
	EXPECT_EQ(r.status, 1);
}

TEST(DetectorBoot, ReportBeforeAnyFaultFails)
{
	std::vector<std::string> lines = recorded();
	const Detector &lockdep = kDetectors[0];
	lines.insert(lines.begin(), "[    3.141592] " + lockdep.words);
	Result r = judge(lines);
	EXPECT_THAT(r.lines, ElementsAreArray(verdicts({
				     {"lockdep", "\"" + lockdep.words +
							 "\" also before the "
							 "first fault"},
			     })));
	EXPECT_EQ(r.status, 1);
}

TEST(DetectorBoot, CleanBootFailsEveryDetector)
{
	std::vector<std::pair<std::string, std::string>> fails;
	for (const auto &d : kDetectors)
		fails.push_back({d.fault, "the boot never committed its fault (no "
					  "BOARD-FAULT " +
						  d.fault + ")"});
	Result r = judge(read_lines(kLogs + "clean.log"));
	EXPECT_THAT(r.lines, ElementsAreArray(verdicts(fails)));
	EXPECT_EQ(r.status, 1);
}

// Faults committed on a kernel without the detectors: every mark, no
// report.
TEST(DetectorBoot, FaultsWithoutReportsFailEveryDetector)
{
	std::vector<std::string> lines = recorded();
	std::vector<std::pair<std::string, std::string>> fails;
	for (const auto &d : kDetectors) {
		lines = without(lines, d.words);
		fails.push_back({d.fault, "no \"" + d.words + "\" in its turn"});
	}
	Result r = judge(lines);
	EXPECT_THAT(r.lines, ElementsAreArray(verdicts(fails)));
	EXPECT_EQ(r.status, 1);
}

}  // namespace
