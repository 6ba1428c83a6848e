// SPDX-License-Identifier: GPL-2.0-only
#include "render.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include "text.hpp"

namespace qn7360ctl {

// Works in two passes: every row is measured before the first is written, because a late wide cell
// widens the column for all. Widths count bytes, so cells are expected to be plain ASCII.
std::string render_table(const std::vector<std::string> &head,
			 const std::vector<std::vector<std::string>> &rows,
			 const std::vector<Align> &align)
{
	std::vector<std::size_t> width;
	std::string out;

	auto measure = [&width](const std::vector<std::string> &row) {
		// Rows may differ in length; the widths grow to the longest one.
		if (width.size() < row.size())
			width.resize(row.size(), 0);
		for (std::size_t i = 0; i < row.size(); i++)
			width[i] = std::max(width[i], row[i].size());
	};
	auto emit = [&](const std::vector<std::string> &row) {
		std::string line;

		for (std::size_t i = 0; i < row.size(); i++) {
			// Cannot wrap: the same rows went through measure, so no cell is wider than its
			// column.
			std::size_t pad = width[i] - row[i].size();
			bool right = i < align.size() && align[i] == Align::right;

			if (i)
				line += "  ";
			if (right)
				line.append(pad, ' ');
			line += row[i];
			if (!right)
				line.append(pad, ' ');
		}
		// Drops the padding of the last column. For a line of blanks alone find_last_not_of()
		// gives npos, and npos + 1 is 0, so the whole line is erased and just the newline remains.
		line.erase(line.find_last_not_of(' ') + 1);
		out += line + "\n";
	};

	// An empty head prints no heading line, which is how the name and value lists below use this
	// function.
	if (!head.empty())
		measure(head);
	for (const auto &row : rows)
		measure(row);
	if (!head.empty())
		emit(head);
	for (const auto &row : rows)
		emit(row);
	return out;
}

namespace {

using Rows = std::vector<std::vector<std::string>>;

const std::string unknown_text = "unknown (the switch does not answer)";

std::string hex32(std::uint32_t v)
{
	return strprintf("0x%08x", v);
}

std::string hex16(std::uint16_t v)
{
	return strprintf("0x%04x", static_cast<unsigned int>(v));
}

std::string hex8(unsigned int v)
{
	return strprintf("0x%02x", v);
}

const char *on_off(bool on)
{
	return on ? "on" : "off";
}

const char *yes_no(bool yes)
{
	return yes ? "yes" : "no";
}

const char *up_down(bool up)
{
	return up ? "up" : "down";
}

std::string wol_action_text(int action)
{
	// The name is a string_view, which need not end in a null character, so its length is passed
	// along. Action 1 gives "1 (enable)".
	return strprintf("%d (%.*s)", action,
			 static_cast<int>(wol_action_name(action).size()),
			 wol_action_name(action).data());
}

std::string joined(const std::vector<std::string_view> &words)
{
	std::string s;

	for (auto w : words) {
		if (!s.empty())
			s += ' ';
		s += w;
	}
	return s.empty() ? "none" : s;
}

std::string hw_text(const HwCheck &hw)
{
	if (hw.ready)
		return "ready";
	return strprintf("not ready (HW_CHECK_REG reads 0x%x, expected 0x%x)",
			 hw.value, hw_check_value);
}

// Shared by the WOL status and the summary, which merge these keys into an object of their own
// with update().
Json wol_state_json(const WolState &w)
{
	return Json{{"interrupt_enabled", w.interrupt_enabled},
		    {"mac", mac_text(w.mac)}};
}

}  // namespace

std::string mac_text(const Mac &mac)
{
	return strprintf("%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1],
			 mac[2], mac[3], mac[4], mac[5]);
}

/* ---- switch registers ---- */

std::string table(const std::vector<RegValue> &regs)
{
	Rows rows;

	for (const auto &r : regs)
		rows.push_back({hex32(r.addr), hex32(r.value)});
	return render_table({"ADDRESS", "VALUE"}, rows);
}

Json json(const std::vector<RegValue> &regs)
{
	// Made an array up front: a default Json is null, and an empty list would then show as null
	// instead of [].
	Json list = Json::array();

	for (const auto &r : regs)
		list.push_back({{"address", r.addr}, {"value", r.value}});
	return Json{{"registers", list}};
}

std::string table(const RegUpdate &u)
{
	return render_table({"ADDRESS", "BEFORE", "AFTER"},
			    {{hex32(u.addr), hex32(u.before), hex32(u.after)}});
}

Json json(const RegUpdate &u)
{
	return Json{{"address", u.addr}, {"before", u.before}, {"after", u.after}};
}

/* ---- batches ---- */

namespace {

enum class OpState { ok, failed, not_run };

// The state follows from the position alone, since a batch stops at its first failure. With three
// operations and failed 1 they are ok, failed and not_run; with failed 3 all are ok.
OpState op_state(const BatchReport &b, std::size_t i)
{
	if (i < b.failed)
		return OpState::ok;
	return i == b.failed ? OpState::failed : OpState::not_run;
}

const char *state_text(const BatchReport &b, std::size_t i)
{
	switch (op_state(b, i)) {
	case OpState::ok:
		return "ok";
	case OpState::failed:
		return "timed out";
	default:
		return "not run";
	}
}

// An update also returns a value, but that is the register before the change, so it is left out
// here and shown as a before and after pair.
bool reads(const qn7360_batch_op &o)
{
	return o.op == QN7360_OP_SWITCH_READ || o.op == QN7360_OP_PHY_READ ||
	       o.op == QN7360_OP_PHY_EXT_READ;
}

// Worked out from the old value, not read back from the switch. An old value of 0x12 with mask
// 0x0f and val 0x35 gives 0x10 | 0x05 = 0x15.
std::uint32_t updated(const qn7360_batch_op &o)
{
	return (o.result & ~o.mask) | (o.val & o.mask);
}

}  // namespace

std::string table(const BatchReport &b)
{
	Rows rows;

	for (std::size_t i = 0; i < b.lines.size(); i++) {
		const qn7360_batch_op &o = b.lines[i].op;
		std::string result;

		// Plain writes, and operations that failed or did not run, keep an empty result cell.
		if (op_state(b, i) == OpState::ok) {
			// Tested ahead of reads(), which is true for a switch read too and would cut its 32
			// bits to 16.
			if (o.op == QN7360_OP_SWITCH_READ)
				result = hex32(o.result);
			else if (reads(o))
				result = hex16(
					static_cast<std::uint16_t>(o.result));
			else if (o.op == QN7360_OP_SWITCH_UPDATE)
				result = hex32(o.result) + " -> " +
					 hex32(updated(o));
		}
		rows.push_back({std::to_string(b.lines[i].line),
				b.lines[i].text, result, state_text(b, i)});
	}
	return render_table({"LINE", "OPERATION", "RESULT", "STATUS"}, rows,
			    {Align::right});
}

Json json(const BatchReport &b)
{
	Json list = Json::array();

	for (std::size_t i = 0; i < b.lines.size(); i++) {
		const qn7360_batch_op &o = b.lines[i].op;
		Json j{{"line", b.lines[i].line},
		       {"operation", b.lines[i].text},
		       {"status", state_text(b, i)}};

		// A result key is present just for an operation that ran and has something to report;
		// scripts must test for the key, not for null.
		if (op_state(b, i) == OpState::ok) {
			if (reads(o)) {
				j["value"] = o.result;
			} else if (o.op == QN7360_OP_SWITCH_UPDATE) {
				j["before"] = o.result;
				j["after"] = updated(o);
			}
		}
		list.push_back(j);
	}
	// The failed operation is given by its input line, not its index in the batch. When all ran,
	// failed equals the number of lines, so the bound test is what keeps the lookup inside the
	// list.
	return Json{{"operations", list},
		    {"failed", b.failed < b.lines.size() ?
				       Json(b.lines[b.failed].line) :
				       Json(nullptr)}};
}

/* ---- PHY registers ---- */

std::string table(const PhyValue &v)
{
	return render_table({"PHY", v.extended ? "EREG" : "REG", "VALUE"},
			    {{std::to_string(v.phy), hex8(v.reg),
			      hex16(v.value)}});
}

Json json(const PhyValue &v)
{
	return Json{{"phy", v.phy},
		    {"register", v.reg},
		    {"extended", v.extended},
		    {"value", v.value}};
}

std::string table(const PhyReport &r)
{
	const PhyControl &c = r.control;
	const PhyStatus &s = r.status;
	Rows regs;
	// The speed is empty when both selection bits are set: decode_bmcr() gives 10, 100 or 1000 for
	// the other three combinations.
	std::string speed = c.speed ? std::to_string(*c.speed) + " Mb/s" :
				      "reserved (bits 6 and 13 both set)";

	for (unsigned int i = 0; i < r.regs.size(); i++)
		regs.push_back({hex8(i), std::string(phy_reg_name(i)),
				hex16(r.regs[i])});
	// The empty first cell of the control and status rows makes a column of width 0, so the gap
	// after it indents them by two blanks. Whether negotiation is complete is looked at last,
	// since it says nothing about a PHY that cannot negotiate.
	return "PHY " + std::to_string(r.phy) + "\n" +
	       render_table({"REG", "NAME", "VALUE"}, regs) +
	       "\ncontrol (BMCR):\n" +
	       render_table({}, {{"", "auto-negotiation", on_off(c.autoneg)},
				 {"", "speed selection", speed},
				 {"", "duplex selection",
				  c.full_duplex ? "full" : "half"},
				 {"", "power-down", on_off(c.power_down)},
				 {"", "loopback", on_off(c.loopback)},
				 {"", "isolate", on_off(c.isolate)},
				 {"", "reset", on_off(c.reset)}}) +
	       "status (BMSR):\n" +
	       render_table({}, {{"", "link", up_down(s.link)},
				 {"", "auto-negotiation",
				  !s.autoneg_capable ? "not supported" :
				  s.autoneg_complete ? "complete" :
						       "not complete"},
				 {"", "remote fault", yes_no(s.remote_fault)},
				 {"", "abilities", joined(s.abilities)}});
}

Json json(const PhyReport &r)
{
	const PhyControl &c = r.control;
	const PhyStatus &s = r.status;
	Json regs = Json::array();
	Json abilities = Json::array();

	for (unsigned int i = 0; i < r.regs.size(); i++) {
		// The name is empty for registers 11 and 12, which phy_reg_name() leaves unnamed; they are
		// listed all the same, with their values.
		std::string_view name = phy_reg_name(i);

		regs.push_back(
			{{"register", i}, {"name", name}, {"value", r.regs[i]}});
	}
	// A PHY without abilities gives an empty array here, where the table says "none".
	for (auto a : s.abilities)
		abilities.push_back(a);
	return Json{
		{"phy", r.phy},
		{"registers", regs},
		{"control",
		 {{"autoneg", c.autoneg},
		  {"speed", c.speed ? Json(*c.speed) : Json(nullptr)},
		  {"full_duplex", c.full_duplex},
		  {"power_down", c.power_down},
		  {"loopback", c.loopback},
		  {"isolate", c.isolate},
		  {"reset", c.reset}}},
		{"status",
		 {{"link", s.link},
		  {"autoneg_capable", s.autoneg_capable},
		  {"autoneg_complete", s.autoneg_complete},
		  {"remote_fault", s.remote_fault},
		  {"abilities", abilities}}},
	};
}

/* ---- MIB ---- */

namespace {

// Turns the data round: each port is a column and each counter a row. values[i] belongs to
// mib_table[i], so the two must keep the same order and length.
std::string mib_block_table(std::span<const MibPort> ports)
{
	std::vector<std::string> head{"COUNTER"};
	std::vector<Align> align{Align::left};
	Rows rows;

	for (const auto &p : ports) {
		// head and align grow together, so that each port's heading and numbers line up on the
		// right.
		head.push_back("PORT " + std::to_string(p.port));
		align.push_back(Align::right);
	}
	for (std::size_t i = 0; i < mib_table.size(); i++) {
		std::vector<std::string> row{std::string(mib_table[i].name)};

		for (const auto &p : ports)
			row.push_back(std::to_string(p.values[i]));
		rows.push_back(std::move(row));
	}
	return render_table(head, rows, align);
}

}  // namespace

/*
 * Eleven ports side by side are wider than a console (the board's wraps
 * at 80): the ports go in blocks of as many as fit, a blank line apart,
 * each block with the counter names again.
 */
std::string table(const std::vector<MibPort> &ports, std::size_t width)
{
	// The width the counter names will take in mib_block_table(), heading included; both must
	// measure the same texts or the blocks come out too wide.
	std::size_t names = std::string_view("COUNTER").size();
	std::string out;
	// first is the port that opens the current block, used the width of that block so far.
	std::size_t first = 0, used = 0;

	for (const auto &c : mib_table)
		names = std::max(names, c.name.size());
	// Runs one step past the last port to write out the block still open. With no ports that step
	// writes a table of counter names alone.
	for (std::size_t i = 0; i <= ports.size(); i++) {
		std::size_t w = 0;

		if (i < ports.size()) {
			w = ("PORT " + std::to_string(ports[i].port)).size();
			for (std::uint64_t v : ports[i].values)
				w = std::max(w, std::to_string(v).size());
		}
		// The i > first test gives a block at least one port even if that port is too wide, so no
		// empty block is written. With names 20 wide and ports 10 wide, five ports reach 20 + 5 *
		// 12 = 80 and fit in 80; the sixth starts a new block.
		if (i == ports.size() || (i > first && used + 2 + w > width)) {
			out += (out.empty() ? "" : "\n") +
			       mib_block_table(std::span(ports).subspan(
				       first, i - first));
			first = i;
			// Port i did not go into the block just written; it opens the next one, and its width
			// is added below.
			used = names;
		}
		if (i == 0)
			used = names;
		// The 2 is the gap render_table() puts between columns and has to change with it.
		used += 2 + w;
	}
	return out;
}

Json json(const std::vector<MibPort> &ports)
{
	Json list = Json::array();

	for (const auto &p : ports) {
		Json counters = Json::object();

		// Counters are keyed by their names as the library gives them, not by the lower-case names
		// used for Prometheus.
		for (std::size_t i = 0; i < mib_table.size(); i++)
			counters[std::string(mib_table[i].name)] = p.values[i];
		list.push_back({{"port", p.port}, {"counters", counters}});
	}
	return Json{{"ports", list}};
}

Json mib_json(const std::vector<MibPort> &ports, bool counting)
{
	Json j{{"counting", counting}};

	// Takes the list out of the plain document, so that counting and ports sit side by side at the
	// top level. Json keeps insertion order, hence counting comes first.
	j["ports"] = json(ports)["ports"];
	return j;
}

/*
 * The Prometheus text format, as node_exporter's textfile collector reads
 * it: one counter family per MIB counter, named after it in lower case
 * with the _total suffix of a counter (which replaces the _COUNTER of the
 * OAM counters: a name does not say its type twice), one sample per port.
 */
std::string prometheus(const std::vector<MibPort> &ports)
{
	constexpr std::string_view type_word = "_COUNTER";
	std::string out;

	// Counters outside, ports inside: the format wants all samples of a family together under its
	// HELP and TYPE lines.
	for (std::size_t i = 0; i < mib_table.size(); i++) {
		std::string_view counter = mib_table[i].name;
		std::string name = "qn7360_mib_";

		// Cut off only at the end of the name: X_COUNTER becomes qn7360_mib_x_total, while the
		// HELP line keeps the full name.
		if (counter.ends_with(type_word))
			counter.remove_suffix(type_word.size());
		// Lowers ASCII letters by hand, so the result does not depend on the locale.
		for (char ch : counter)
			name += static_cast<char>(ch >= 'A' && ch <= 'Z' ?
							  ch - 'A' + 'a' :
							  ch);
		name += "_total";
		out += "# HELP " + name + " QN7360 MIB counter " +
		       std::string(mib_table[i].name) + " of a switch port.\n";
		out += "# TYPE " + name + " counter\n";
		for (const auto &p : ports)
			out += name + "{port=\"" + std::to_string(p.port) +
			       "\"} " + std::to_string(p.values[i]) + "\n";
	}
	return out;
}

std::string prometheus_up(bool up)
{
	return std::string("# HELP qn7360_up Whether the switch answered the "
			   "reading of its MIB counters.\n"
			   "# TYPE qn7360_up gauge\n"
			   "qn7360_up ") +
	       (up ? "1" : "0") + "\n";
}

/* ---- WOL ---- */

std::string table(const WolStatus &w)
{
	return render_table({}, {{"wol_action", wol_action_text(w.action)},
				 {"wol interrupt", w.state.interrupt_enabled ?
							   "enabled" :
							   "disabled"},
				 {"mac", mac_text(w.state.mac)}});
}

Json json(const WolStatus &w)
{
	Json j{{"wol_action", w.action},
	       {"last_request", wol_action_name(w.action)}};

	// Adds the interrupt and MAC keys beside the two above, not as a nested object.
	j.update(wol_state_json(w.state));
	return j;
}

std::string table(const WolClear &w)
{
	// known() is asked first, because without an answer from the switch the status says nothing
	// about a wake event. The raw status is still shown in the row below, and in the JSON, where
	// wake_event is null in that case.
	std::string seen = !w.known()	 ? unknown_text :
			   w.wake_seen() ? "seen" :
					   "not seen";

	return render_table({}, {{"wake event", seen},
				 {"interrupt status", hex32(w.status)}});
}

Json json(const WolClear &w)
{
	return Json{{"wake_event",
		     w.known() ? Json(w.wake_seen()) : Json(nullptr)},
		    {"interrupt_status", w.status}};
}

/* ---- power, links, hardware check ---- */

std::string power_table(bool on, std::optional<int> rearmed)
{
	Rows rows{{"power", on_off(on)}};

	// The table has no wol row either for a command that does not re-arm or for a power-on that
	// left WOL alone. For 1 it reads "re-armed, as wol_action 1 (enable) asks".
	if (rearmed && *rearmed >= 0)
		rows.push_back({"wol", "re-armed, as wol_action " +
					       wol_action_text(*rearmed) +
					       " asks (--no-rearm skips it)"});
	return render_table({}, rows);
}

Json power_json(bool on, std::optional<int> rearmed)
{
	Json j{{"power", on}};

	// Unlike the table, this keeps the two cases apart: no key for nullopt, false for -1, true for
	// 0 and above.
	if (rearmed)
		j["wol_rearmed"] = *rearmed >= 0;
	return j;
}

std::string table(const std::vector<LinkState> &links)
{
	Rows rows;

	for (const auto &l : links)
		rows.push_back({std::to_string(l.port), up_down(l.up)});
	return render_table({"PORT", "LINK"}, rows);
}

Json json(const std::vector<LinkState> &links)
{
	Json list = Json::array();

	for (const auto &l : links)
		list.push_back({{"port", l.port}, {"up", l.up}});
	return Json{{"links", list}};
}

std::string table(const HwCheck &hw)
{
	return render_table({}, {{"hardware check", hw_text(hw)}});
}

Json json(const HwCheck &hw)
{
	return Json{{"ready", hw.ready}, {"value", hw.value}};
}

/* ---- the summary ---- */

std::string table(const Status &s)
{
	const std::string &unknown = unknown_text;
	Rows rows;

	rows.push_back({"hardware check", hw_text(s.hw)});
	// An empty power means the driver has no power line, which is not the same as a switch that
	// does not answer, hence a text of its own.
	rows.push_back({"power", s.power ? on_off(*s.power) :
					   "unavailable (no power line)"});
	rows.push_back({"wol_action", wol_action_text(s.wol_action)});
	// status() fills wol, mib_counting and links only when the hardware check passes; otherwise
	// the rows stay and read as unknown.
	if (s.wol) {
		rows.push_back({"wol interrupt", s.wol->interrupt_enabled ?
							 "enabled" :
							 "disabled"});
		rows.push_back({"mac", mac_text(s.wol->mac)});
	} else {
		rows.push_back({"wol interrupt", unknown});
		rows.push_back({"mac", unknown});
	}
	rows.push_back({"mib counting",
			s.mib_counting ? on_off(*s.mib_counting) : unknown});
	// One row stands in for all ports, as an empty list has no port numbers to show; the loop
	// below then adds nothing.
	if (s.links.empty())
		rows.push_back({"links", unknown});
	for (const auto &l : s.links)
		rows.push_back({"port " + std::to_string(l.port) + " link",
				up_down(l.up)});
	return render_table({}, rows);
}

Json json(const Status &s)
{
	Json wol{{"wol_action", s.wol_action},
		 {"last_request", wol_action_name(s.wol_action)}};
	// Stays null when the switch does not answer, so a script can tell unknown links from an empty
	// list.
	Json links = Json(nullptr);

	if (s.wol) {
		// The action and its name come from the module parameter and are there even when the
		// switch is silent; just the state read from the switch can be missing.
		wol.update(wol_state_json(*s.wol));
	} else {
		// The keys are kept with null, so the document has the same shape in both cases.
		wol["interrupt_enabled"] = nullptr;
		wol["mac"] = nullptr;
	}
	// Goes by the hardware check where the table goes by the empty list. The two agree because
	// status() reads the links exactly when ready is true.
	if (s.hw.ready)
		links = json(s.links)["links"];
	return Json{{"hardware_check", json(s.hw)},
		    {"power", s.power ? Json(*s.power) : Json(nullptr)},
		    {"wol", wol},
		    {"mib_counting",
		     s.mib_counting ? Json(*s.mib_counting) : Json(nullptr)},
		    {"links", links}};
}

}  // namespace qn7360ctl
