// SPDX-License-Identifier: GPL-2.0-only
/*
 * qn_bench_report: turns qn_bench's JSON output into the markdown tables
 * of bench/README.md, with the goals checked against them.
 *
 *	qn_bench --benchmark_out=bench.json --benchmark_out_format=json
 *	qn_bench_report bench.json [board.md]
 *
 * With --benchmark_repetitions (and without aggregates only), a command's
 * fastest repetition and a thread figure's median are reported.  board.md
 * is what qn_board_bench printed on the virtual board in the same run (its
 * markdown tables): the batch section then sets the board's figures beside
 * the host's and checks the batch goals, which are the board's.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Splits at every '/' and keeps empty pieces, so "a//b" gives three parts and an empty string
// gives one. The part counts tested by the callers rely on this. On the last part, to is npos and
// substr stops at the end of the string.
std::vector<std::string> split(const std::string &s)
{
	std::vector<std::string> out;
	std::size_t from = 0;

	for (;;) {
		std::size_t to = s.find('/', from);

		out.push_back(s.substr(from, to - from));
		if (to == std::string::npos)
			return out;
		from = to + 1;
	}
}

// Looks a counter up without throwing: a key that is absent or holds something other than a
// number, such as null, gives -1. The figures here are never negative when measured, so -1 stands
// for "not measured" throughout, and fmt() turns it into "-".
double num(const json &b, const char *key)
{
	auto it = b.find(key);

	return it != b.end() && it->is_number() ? it->get<double>() : -1;
}

// Formats one table cell. A negative value becomes "-" whatever the format, so callers can pass
// the result of num() or to_num() unchecked.
std::string fmt(const char *f, double v)
{
	char buf[64];

	if (v < 0)
		return "-";
	std::snprintf(buf, sizeof(buf), f, v);
	return buf;
}

// One table row, gathering the records of the same way in and command, keyed by the bus in the
// fourth part of the name. The rows sit in a vector rather than a map, so the table keeps the
// order in which the commands first appear.
struct CmdRow {
	std::string way, cmd;
	std::map<std::string, json> by_bus;
};

void commands(const std::vector<json> &runs)
{
	std::vector<CmdRow> rows;
	double worst_wire = 0, worst_access = 0;
	std::string worst_wire_at, worst_access_at, traced;

	for (const json &b : runs) {
		auto p = split(b.at("name").get<std::string>());

		// Exactly four parts are wanted, cmd/way/command/bus, so report() has to strip the flags
		// from the names before this runs.
		if (p.size() != 4 || p[0] != "cmd")
			continue;
		auto it = std::find_if(rows.begin(), rows.end(), [&](auto &r) {
			return r.way == p[1] && r.cmd == p[2];
		});

		if (it == rows.end()) {
			rows.push_back({p[1], p[2], {}});
			// push_back may have moved the rows, so the iterator has to be taken anew.
			it = rows.end() - 1;
		}
		it->by_bus[p[3]] = b;
	}
	std::cout << "| way in | command | ns/command | (median) | frames | "
		     "ns/access | ns/frame | % of wire time | "
		     "ns/command, model bus |\n"
		  << "|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
	for (const CmdRow &r : rows) {
		auto in = r.by_bus.find("instant");
		auto mo = r.by_bus.find("model");

		// The row's figures come from the instant bus; the model bus only fills the last column. A
		// command measured on the model bus alone therefore gets no row.
		if (in == r.by_bus.end())
			continue;
		const json &b = in->second;
		double wire = num(b, "%wire"), acc = num(b, "ns/access");
		std::string at = r.way + " " + r.cmd;

		// A failed run has no figures worth comparing. It keeps its row, padded to the table's
		// nine columns, and leaves before the worst figures are updated.
		if (b.contains("error_occurred")) {
			std::cout << "| " << r.way << " | " << r.cmd
				  << " | error: "
				  << b.value("error_message", std::string())
				  << " | | | | | | |\n";
			continue;
		}
		/* the debug trace is a diagnosis mode, reported on its own */
		if (r.cmd.ends_with("_traced")) {
			// Collected for a line of its own below the goals and kept out of both worst figures,
			// so the cost of tracing cannot decide a goal. The row itself is still printed in the
			// table.
			traced += at + ": " + fmt("%.0f", acc) + " ns, " +
				  fmt("%.2f", wire) + "% of the wire time\n";
		} else {
			if (wire > worst_wire) {
				worst_wire = wire;
				worst_wire_at = at;
			}
			// Only commands of exactly four frames count towards the per-access goal; one with 8
			// frames is shown but cannot become the worst. An access figure that is absent is -1
			// and never exceeds the starting 0.
			if (acc > worst_access && num(b, "frames") == 4) {
				worst_access = acc;
				worst_access_at = at;
			}
		}
		std::cout << "| " << r.way << " | " << r.cmd << " | "
			  << fmt("%.0f", num(b, "cpu_time")) << " | "
			  << fmt("%.0f", num(b, "median_cpu_time")) << " | "
			  << fmt("%.0f", num(b, "frames")) << " | "
			  << fmt("%.0f", acc) << " | "
			  << fmt("%.0f", num(b, "ns/frame")) << " | "
			  << fmt("%.2f", wire) << " | "
			  << (mo == r.by_bus.end() ?
				      "-" :
				      fmt("%.0f", num(mo->second, "cpu_time")))
			  << " |\n";
	}
	std::cout << "\nGoal, driver CPU below 1% of the wire time: worst "
		  << fmt("%.2f", worst_wire) << "% (" << worst_wire_at
		  << ") -> " << (worst_wire < 1 ? "met" : "MISSED") << "\n"
		  << "Goal, below about 1 us per register access: worst "
		  << fmt("%.0f", worst_access) << " ns (" << worst_access_at
		  << ") -> " << (worst_access < 1000 ? "met" : "MISSED") << "\n";
	if (!traced.empty())
		std::cout << "With the debug trace on (qn7360_debug=1), "
			  << traced;
	std::cout << "\n";
}

/* contention/<way>/<bus>/threads:<n> and lock/<lock>/<bus>/threads:<n> */
void threads(const std::vector<json> &runs, const std::string &kind)
{
	struct Series {
		std::string what, bus;
		std::vector<std::pair<int, json>> points;
	};
	std::vector<Series> all;
	// 1e9 means that no wire series has been seen; the test against 1e8 further down relies on it.
	double wire_flat = 1e9, wire_fair = 1e9;

	for (const json &b : runs) {
		auto p = split(b.at("name").get<std::string>());

		// The size is tested first because p[3] is read next. More than four parts are accepted
		// here, unlike in commands(). The rfind() from position 0 is a prefix test.
		if (p.size() < 4 || p[0] != kind || p[3].rfind("threads:", 0) != 0)
			continue;
		// "threads:" is 8 characters long, so "threads:16" leaves "16".
		int n = std::stoi(p[3].substr(8));
		auto it = std::find_if(all.begin(), all.end(), [&](auto &s) {
			return s.what == p[1] && s.bus == p[2];
		});

		if (it == all.end()) {
			all.push_back({p[1], p[2], {}});
			it = all.end() - 1;
		}
		it->points.emplace_back(n, b);
	}
	if (all.empty())
		return;
	// Ascending thread counts put the 1-thread point first, and the loop below needs it there:
	// every ratio of a series is taken against it.
	for (Series &s : all)
		std::sort(s.points.begin(), s.points.end(),
			  [](const auto &a, const auto &b) {
				  return a.first < b.first;
			  });
	std::cout << "| " << (kind == "lock" ? "lock" : "way in")
		  << " | bus | threads | accesses/s | vs 1 thread | min/avg | "
		     "max/avg | bus busy |\n"
		  << "|---|---|---:|---:|---:|---:|---:|---:|\n";
	for (const Series &s : all) {
		double one = -1, flat = 1e9, fair = 1e9;

		for (const auto &[n, b] : s.points) {
			double rate = num(b, "accesses/s");

			if (n == 1)
				one = rate;
			// The throughput relative to one thread: 950000 accesses/s against 1000000 gives 0.95.
			// Without a 1-thread point the ratio is -1, which prints as "-" and also pulls the
			// series' worst figure down to -1, so a wire series cannot meet the goal unmeasured.
			double rel = one > 0 ? rate / one : -1;

			flat = std::min(flat, rel);
			fair = std::min(fair, num(b, "min/avg"));
			std::cout << "| " << s.what << " | " << s.bus << " | "
				  << n << " | " << fmt("%.0f", rate) << " | "
				  << fmt("%.2f", rel) << " | "
				  << fmt("%.3f", num(b, "min/avg")) << " | "
				  << fmt("%.2f", num(b, "max/avg")) << " | "
				  << (num(b, "bus%") < 0 ?
					      "-" :
					      fmt("%.0f%%", num(b, "bus%")))
				  << " |\n";
		}
		std::cout << "| | | **worst** | | **" << fmt("%.2f", flat)
			  << "** | **" << fmt("%.3f", fair) << "** | | |\n";
		// The other buses are shown in the table, but only the wire series enter the goals.
		if (s.bus == "wire") {
			wire_flat = std::min(wire_flat, flat);
			wire_fair = std::min(wire_fair, fair);
		}
	}
	std::cout << "\n";
	// The lock table has no goals of its own, and without a wire series there is nothing to judge.
	if (kind != "contention" || wire_flat > 1e8)
		return;
	std::cout << "Goal, throughput flat from 1 to 16 threads where the bus "
		     "is the limit (wire): worst "
		  << fmt("%.2f", wire_flat) << " of the 1-thread figure -> "
		  << (wire_flat >= 0.9 ? "met" : "MISSED")
		  << " (0.9 taken as flat)\n"
		  << "Goal, no thread below half the average (wire): worst "
		  << fmt("%.3f", wire_fair) << " -> "
		  << (wire_fair >= 0.5 ? "met" : "MISSED") << "\n\n";
}

/* ---- batches: host rows from the JSON, board rows from board.md ---- */

/* the cells of a markdown table row, trimmed; empty for other lines */
std::vector<std::string> cells(const std::string &line)
{
	std::vector<std::string> out;
	// Starts behind the leading bar, which the next test makes sure is there.
	std::size_t from = 1;

	if (line.empty() || line[0] != '|')
		return out;
	for (;;) {
		std::size_t to = line.find('|', from);

		// A cell counts only when a bar closes it, so "| a | b |" gives two cells and text after
		// the last bar is dropped.
		if (to == std::string::npos)
			return out;
		std::string c = line.substr(from, to - from);
		std::size_t a = c.find_first_not_of(' ');
		std::size_t b = c.find_last_not_of(' ');

		// A blank cell is kept as an empty string, so the cells after it stay at their column's
		// index.
		out.push_back(a == std::string::npos ? "" :
						       c.substr(a, b - a + 1));
		from = to + 1;
	}
}

// Reads the number a cell begins with and ignores what follows, so "12.5 us" gives 12.5. A cell
// that starts with no number, such as "-", gives -1, the same mark as in num().
double to_num(const std::string &s)
{
	char *end = nullptr;
	double v = std::strtod(s.c_str(), &end);

	return end != s.c_str() ? v : -1;
}

/* the data rows of each "## title" section of board.md, by title */
using Sections = std::map<std::string, std::vector<std::vector<std::string>>>;

// Sorts the table rows of board.md under the "## " heading above them. A file that cannot be
// opened yields no sections, and the board's figures are then reported as not measured. A row is
// kept only if its second cell starts with a number of zero or more, which is how header rows fall
// out.
Sections board_sections(const std::string &path)
{
	std::ifstream in(path);
	std::string line, title;
	Sections out;

	while (std::getline(in, line)) {
		if (line.rfind("## ", 0) == 0) {
			title = line.substr(3);
			continue;
		}
		auto c = cells(line);

		/* neither the header nor its rule */
		if (c.size() < 2 || c[0].find("---") != std::string::npos ||
		    to_num(c[1]) < 0)
			continue;
		out[title].push_back(c);
	}
	return out;
}

// Finds a section by the start of its title, so the rest of the heading may vary. If several
// match, the first in alphabetical order wins. The result points into s and lasts only as long as
// s does.
const std::vector<std::vector<std::string>> *section(const Sections &s,
						     const std::string &prefix)
{
	for (const auto &[title, rows] : s)
		if (title.rfind(prefix, 0) == 0)
			return &rows;
	return nullptr;
}

// The result points into runs, which must not be changed while it is in use.
const json *find_run(const std::vector<json> &runs, const std::string &name)
{
	for (const json &b : runs)
		if (b.at("name").get<std::string>() == name)
			return &b;
	return nullptr;
}

/* the goals' figures, so main can say whether they were met */
struct BatchGoals {
	// Below zero means not measured, which the goal counts as missed.
	double ratio44 = -1;
	// 1e9 means not measured, so the first real figure always replaces it.
	double worst_fair = 1e9;
	std::string fair_at;
	/* the same per kind of call: worst min/avg */
	std::map<std::string, double> by_kind;
};

/*
 * A register access alone and in batches, on the instant bus beside the
 * bit-banged one: wall time per call, and per access with the CPU the
 * calling thread spent
 */
void board_access(const Sections &board)
{
	const auto *instant = section(board, "Register access on the instant");
	const auto *wire = section(board, "Register access on the bit-banged");

	// The bit-banged section supplies the rows, so without it there is no table. If only the
	// instant section is absent, its column shows "-".
	if (!wire)
		return;
	auto instant_us = [&](const std::string &name) -> std::string {
		if (instant)
			for (const auto &c : *instant)
				if (c.size() >= 3 && c[0] == name)
					return c[2];
		return "-";
	};
	std::cout << "A register access and batches on the board's bit-banged "
		     "bus (Linux's mdio-gpio and mdio-bitbang) against its "
		     "instant bus; CPU is the calling thread's "
		     "(CLOCK_THREAD_CPUTIME_ID, user and system):\n\n"
		  << "| case | instant: us/call | bit-banged: us/call | "
		     "bit-banged: us/access | CPU us/access | CPU/wall | "
		     "frames/call |\n"
		  << "|---|---:|---:|---:|---:|---:|---:|\n";
	for (const auto &c : *wire) {
		// Cells up to index 7 are read below.
		if (c.size() < 8)
			continue;
		std::cout << "| " << c[0] << " | " << instant_us(c[0]) << " | "
			  << c[2] << " | " << c[3] << " | " << c[5] << " | "
			  << c[6] << " | " << c[7] << " |\n";
	}
	std::cout << "\n";
}

void board_contention(const Sections &board, BatchGoals &g)
{
	const auto *rows = section(board,
				   "ioctl register reads from several threads on the "
				   "bit-banged bus");

	if (!rows)
		return;
	std::cout << "Register reads from 1 to 16 threads on the board's "
		     "bit-banged bus:\n\n"
		  << "| calls | threads | reads/s | min/avg | max/avg |\n"
		  << "|---|---:|---:|---:|---:|\n";
	for (const auto &c : *rows) {
		if (c.size() < 6)
			continue;
		double fair = to_num(c[4]);
		std::string at = c[0] + ", " + c[1] + " threads";

		std::cout << "| " << c[0] << " | " << c[1] << " | " << c[3]
			  << " | " << c[4] << " | " << c[5] << " |\n";
		// A cell without a number gives -1 and must not pass for the worst thread.
		if (fair >= 0 && fair < g.worst_fair) {
			g.worst_fair = fair;
			g.fair_at = at;
		}
		// try_emplace inserts 1e9 only for a kind not seen before; for a known one it returns the
		// existing entry, so the minimum carries over from row to row.
		auto k = g.by_kind.try_emplace(c[0], 1e9).first;

		k->second = std::min(k->second, fair);
	}
	std::cout << "\n";
}

void batches(const std::vector<json> &runs, const std::string &board_md)
{
	Sections board;
	BatchGoals g;

	if (!board_md.empty())
		board = board_sections(board_md);
	const auto *brows = section(board, "Batches against the single");
	// Finds the board's row by its first cell, which must equal n exactly. At least four cells are
	// required, so callers may read [1], the time per call, and [2], the time per read, unchecked.
	auto board_row =
		[&](const std::string &n) -> const std::vector<std::string> * {
		if (!brows)
			return nullptr;
		for (const auto &c : *brows)
			if (c.size() >= 4 && c[0] == n)
				return &c;
		return nullptr;
	};
	// The host's figure by full benchmark name, or -1 if that case was not run.
	auto host = [&](const std::string &cmd, const char *bus) {
		const json *b = find_run(runs, "cmd/ioctl/" + cmd + "/" + bus);

		return b ? num(*b, "ns/access") : -1;
	};
	const double single_in = host("switch_read", "instant");
	const auto *bsingle = board_row("1 (SWITCH_READ)");
	// The base of all the board's ratios. If it is absent, they all become "-" and the 44-read
	// goal counts as not measured.
	const double board_single = bsingle ? to_num((*bsingle)[2]) : -1;

	std::cout << "Register reads per call against the single-register "
		     "ioctl; host ns/read is the Release build's ns/access, "
		     "board figures are qn_board_bench's median rounds.\n\n"
		  << "| reads per call | host, instant: ns/read | host, model: "
		     "ns/read | host: vs SWITCH_READ | board: ns/call | board: "
		     "ns/read | board: vs SWITCH_READ |\n"
		  << "|---|---:|---:|---:|---:|---:|---:|\n";
	std::cout << "| 1 (SWITCH_READ) | " << fmt("%.0f", single_in) << " | "
		  << fmt("%.0f", host("switch_read", "model")) << " | 1.00 | "
		  << fmt("%.0f", board_single) << " | "
		  << fmt("%.0f", board_single) << " | "
		  << (board_single > 0 ? "1.00" : "-") << " |\n";
	// The instant-bus record of each batch size makes the row, and the model-bus figure is looked
	// up by name. "cmd/ioctl/batch_44_reads/instant" gives n = "44" and cmd = "batch_44_reads".
	for (const json &b : runs) {
		static const std::regex batch_name(
			R"(cmd/ioctl/batch_([0-9]+)_reads/instant)");
		std::smatch m;
		// The match results refer into this string, so it has to be a named variable that outlives
		// them.
		std::string name = b.at("name").get<std::string>();

		if (!std::regex_match(name, m, batch_name))
			continue;
		std::string n = m[1];
		std::string cmd = "batch_" + n + "_reads";
		double in = host(cmd, "instant");
		const auto *br = board_row(n);
		double bread = br ? to_num((*br)[2]) : -1;
		// Cost per read against the single ioctl: 500 ns in a batch against 2500 ns alone gives
		// 0.2, which would meet the limit of 0.25. Both figures must be positive, which also rules
		// out a division by zero or by the -1 mark.
		double bratio = bread > 0 && board_single > 0 ?
					bread / board_single :
					-1;

		if (n == "44")
			g.ratio44 = bratio;
		std::cout << "| " << n << " | " << fmt("%.0f", in) << " | "
			  << fmt("%.0f", host(cmd, "model")) << " | "
			  << fmt("%.3f",
				 in > 0 && single_in > 0 ? in / single_in : -1)
			  << " | " << (br ? (*br)[1] : "-") << " | "
			  << fmt("%.0f", bread) << " | " << fmt("%.3f", bratio)
			  << " |\n";
	}
	std::cout << "\n";
	board_access(board);
	// Fills in the fairness figures of g, so it has to run before the goals are printed below.
	board_contention(board, g);

	std::cout << "Goal, board: per-read cost in a 44-read batch at most a "
		     "quarter of the single ioctl's: ";
	if (g.ratio44 < 0)
		std::cout << "not measured (no board figures) -> MISSED\n";
	else
		std::cout << fmt("%.3f", g.ratio44) << " of it -> "
			  << (g.ratio44 <= 0.25 ? "met" : "MISSED") << "\n";
	std::cout << "Goal, board's bit-banged bus: no thread below 0.9 of the "
		     "average: ";
	if (g.worst_fair > 1e8)
		std::cout << "not measured -> MISSED\n";
	else
		std::cout << "worst " << fmt("%.2f", g.worst_fair) << " ("
			  << g.fair_at << ") -> "
			  << (g.worst_fair >= 0.9 ? "met" : "MISSED") << "\n";
	for (const auto &[kind, w] : g.by_kind)
		std::cout << "  " << kind << " alone: worst min/avg "
			  << fmt("%.2f", w) << " -> "
			  << (w >= 0.9 ? "met" : "MISSED") << "\n";
	std::cout << "\n";
}

/*
 * What Google Benchmark writes: an object whose "benchmarks" is an array of
 * records, each named by a string (and by a string run name, if any).
 */
bool benchmark_json(const json &doc)
{
	// The tests go from the outside in, as at() would throw on a document that is not an object or
	// lacks the key. An empty array is accepted.
	if (doc.is_discarded() || !doc.is_object() ||
	    !doc.contains("benchmarks") || !doc.at("benchmarks").is_array())
		return false;
	for (const json &b : doc.at("benchmarks")) {
		if (!b.is_object() || !b.contains("name") ||
		    !b.at("name").is_string())
			return false;
		if (b.contains("run_name") && !b.at("run_name").is_string())
			return false;
	}
	return true;
}

// Reduces the records to one per case, then prints the sections. The order matters: repetitions
// are merged first, then the cases are sorted, then the names are cleaned, because the printing
// functions select their records by the shape of the name.
void report(const json &doc, const std::string &board_md)
{
	/*
	 * With repetitions: a command's cost is its fastest repetition, the
	 * one least disturbed by the rest of the machine (the median is kept
	 * beside it); a thread figure is the median repetition.
	 */
	std::map<std::string, std::vector<json>> reps;
	std::map<std::string, json> medians; /* if only aggregates were kept */
	std::vector<json> runs;

	for (const json &b : doc.at("benchmarks")) {
		// The run name is shared by all repetitions and aggregates of a case, while the name of an
		// aggregate has a suffix such as "_median". Grouping by the run name brings them together.
		std::string name = b.value("run_name",
					   b.at("name").get<std::string>());
		bool agg = b.value("run_type", std::string()) == "aggregate";

		if (name.rfind("cmd/", 0) == 0) {
			if (!agg)
				reps[name].push_back(b);
			else if (b.value("aggregate_name", std::string()) ==
				 "median")
				medians[name] = b;
			continue;
		}
		// A single repetition of a repeated case is skipped because the median aggregate stands
		// for it; a case run once has no aggregate and is taken as it is.
		if (!agg && b.value("repetitions", 1) > 1)
			continue;
		if (agg && b.value("aggregate_name", std::string()) != "median")
			continue;
		runs.push_back(b);
		runs.back()["name"] = name;
	}
	for (auto &[name, v] : reps) {
		std::sort(v.begin(), v.end(), [](const json &a, const json &b) {
			return num(a, "cpu_time") < num(b, "cpu_time");
		});
		json best = v.front();

		best["name"] = name;
		// A field added here for the "(median)" column of commands(). With 5 repetitions it is the
		// third fastest; with 4 it is the slower of the middle two.
		best["median_cpu_time"] = num(v[v.size() / 2], "cpu_time");
		runs.push_back(best);
	}
	for (auto &[name, b] : medians) {
		// The median record is used only when the single repetitions are absent. It has no
		// median_cpu_time, so that column then shows "-".
		if (reps.count(name))
			continue;
		runs.push_back(b);
		runs.back()["name"] = name;
	}
	/* in the order the cases were registered, not the order they ran */
	std::stable_sort(runs.begin(), runs.end(),
			 [](const json &a, const json &b) {
				 // The maps above hand the commands over in name order, and this restores the
				 // order of the families. Cases with the same index, or with none (taken as 0),
				 // keep their relative order because the sort is stable.
				 return a.value("family_index", 0) <
					b.value("family_index", 0);
			 });
	/* manual-time cases carry their flags in the name */
	for (json &b : runs) {
		std::string n = b.at("name").get<std::string>();

		// "a/b/c/d/manual_time" becomes "a/b/c/d", the four parts commands() insists on;
		// find_run() and the batch pattern compare whole names too. Each flag is searched for in
		// the already shortened name, so one or both may be present.
		for (const char *tail : {"/manual_time", "/iterations:1"}) {
			std::size_t at = n.find(tail);

			if (at != std::string::npos)
				n.erase(at, std::string(tail).size());
		}
		b["name"] = n;
	}
	std::cout << "### CPU per command\n\n";
	commands(runs);
	std::cout << "### Register reads from several threads at once\n\n";
	threads(runs, "contention");
	std::cout << "### The lock pattern alone\n\n";
	threads(runs, "lock");
	std::cout << "### Batches (QN7360_IOC_BATCH)\n\n";
	batches(runs, board_md);
}

}  // namespace

// The exit status tells only whether a report could be made: 2 for wrong usage, 1 for unusable
// input, 0 otherwise. A missed goal is shown in the text and still gives 0.
int main(int argc, char **argv)
{
	if (argc != 2 && argc != 3) {
		std::cerr << "usage: qn_bench_report BENCH.json [BOARD.md]\n";
		return 2;
	}
	std::ifstream in(argv[1]);
	std::stringstream text;

	// If the file could not be opened, nothing is copied and the empty text fails to parse below,
	// so that case also ends with the message and status 1.
	text << in.rdbuf();
	/* Google Benchmark writes NaN for the spread of a constant 0 */
	std::string body = std::regex_replace(
		text.str(), std::regex(R"(:\s*-?(nan|NaN|inf|Infinity))"),
		": null");
	// With exceptions turned off, a syntax error gives a discarded value, which benchmark_json()
	// tests for first.
	json doc = json::parse(body, nullptr, false);

	if (!benchmark_json(doc)) {
		std::cerr << argv[1] << ": not Google Benchmark JSON\n";
		return 1;
	}
	// benchmark_json() checks only the names, so a field of the wrong type can still throw inside
	// report(). The tables are printed as they are made, so part of the report may already be on
	// standard output by then.
	try {
		report(doc, argc == 3 ? argv[2] : "");
	} catch (const json::exception &e) {
		/* a field of a record that is not what Google Benchmark writes */
		std::cerr << argv[1]
			  << ": not Google Benchmark JSON: " << e.what() << "\n";
		return 1;
	}
	return 0;
}
