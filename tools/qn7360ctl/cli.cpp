// SPDX-License-Identifier: GPL-2.0-only
#include "cli.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "batch.hpp"
#include "device.hpp"
#include "errors.hpp"
#include "numbers.hpp"
#include "render.hpp"
#include "switch.hpp"
#include "text.hpp"
#include "watch.hpp"

namespace qn7360ctl {

namespace {

// Turns a list of arguments into one operation on the switch. run() builds the command tree over
// one shared set of argument strings, parsing stores the chosen leaf's action, and the action then
// runs with the device, the output stream and the JSON choice. Numbers are checked inside the
// actions, so a bad one surfaces as a UsageError after parsing and ends in the same usage exit as
// a parser error, while other exceptions give the failure exit. Actions and options refer to
// locals of run(), so none of them may outlive that call.
constexpr std::uint32_t max_u32 = 0xffffffff;

/* everything a command needs once the arguments are parsed */
struct Context {
	System &sys;
	Device &dev;
	std::ostream &out;
	// Starts as the --json flag, but mib_format() may rewrite it, so the format has to be settled
	// before show() is called.
	bool json;

	// A result type can be shown once both json() and table() are overloaded for it. The calls are
	// qualified because the member json would hide the function, and a qualified name finds only
	// overloads declared before this template.
	template <typename Result>
	void show(const Result &r)
	{
		if (json)
			out << qn7360ctl::json(r).dump(2) << "\n";
		else
			out << qn7360ctl::table(r);
	}
};

using Action = std::function<void(Context &)>;

/*
 * The leaf commands record what to do; it runs after the whole command
 * line has been parsed, so --json and --device may come anywhere.
 */
class Builder {
public:
	explicit Builder(Action &action) : action_(action) {}

	CLI::App *leaf(CLI::App *parent, const std::string &name,
		       const std::string &help, Action act)
	{
		CLI::App *app = parent->add_subcommand(name, help);

		// The callback captures this, so the Builder has to exist until parsing is done. act is
		// copied into it, so the caller's function object need not.
		app->callback([this, act] { action_ = act; });
		return app;
	}

private:
	Action &action_;
};

// These are labels for the help text only; the number base is chosen by parse_hex or parse_dec in
// each action.
constexpr const char *hex = "HEX";
constexpr const char *dec = "DEC";
/* as the driver's text commands read them: 80100 and 0x80100 are one */
const std::string hex_help = "hexadecimal (0x optional)";

/* a required argument, parsed later so that its message is the tool's */
void arg(CLI::App *cmd, const std::string &name, std::string &var,
	 const std::string &help, const char *kind)
{
	// CLI11 keeps a reference to var and fills it during the parse. As the target is a string, the
	// parser checks that the argument is there but not that it is a number.
	cmd->add_option(name, var, help)->required()->type_name(kind);
}

std::uint32_t hex32(const std::string &text, const char *what)
{
	// The narrowing cast keeps the value intact because max_u32 is passed to parse_hex as the
	// upper limit.
	return static_cast<std::uint32_t>(parse_hex(text, what, max_u32));
}

unsigned int phy_addr(const std::string &text)
{
	return static_cast<unsigned int>(parse_dec(text, "PHY address", 0,
						   max_phy));
}

/* ports as given, each once; none or "all" means every port up to max */
std::vector<unsigned int> port_list(const std::vector<std::string> &texts,
				    unsigned int max, bool allow_all)
{
	std::vector<unsigned int> ports;
	bool all = texts.empty();

	for (const auto &t : texts) {
		// Where allow_all is false, the word "all" goes on to parse_dec like any other text.
		if (allow_all && t == "all") {
			// The size is that of the whole list, so "all 3" and "3 all" are both refused, the
			// second after port 3 has already been collected.
			if (texts.size() != 1)
				throw UsageError("\"all\" stands alone, "
						 "without port numbers");
			all = true;
			break;
		}
		auto p = static_cast<unsigned int>(parse_dec(t, "port", 0, max));
		// The search keeps the first occurrence and the order given: 3 1 3 yields 3, 1.
		if (std::find(ports.begin(), ports.end(), p) == ports.end())
			ports.push_back(p);
	}
	if (all) {
		ports.clear();
		// max is the highest port number and is itself included, so a max of 4 gives five ports.
		for (unsigned int p = 0; p <= max; p++)
			ports.push_back(p);
	}
	// The list holds at least one port on each path that gets here, which is what lets link up and
	// link down take element 0 without a check.
	return ports;
}

// Being noreturn, it lets callers dereference the optional right after the test that leads here.
[[noreturn]] void no_power_line()
{
	throw Failure("power control is not available: the driver has no "
		      "power line (no power-gpios in the device tree)");
}

// rearmed has three cases: absent for power off and status, -1 after a power-on that did not arm
// Wake-on-LAN, and otherwise the wol_action value that led to arming it.
void show_power(Context &c, std::optional<bool> on,
		std::optional<int> rearmed = std::nullopt)
{
	if (!on)
		no_power_line();
	if (c.json)
		c.out << power_json(*on, rearmed).dump(2) << "\n";
	else
		c.out << power_table(*on, rearmed);
}

/*
 * Power-on pulses the reset line, and the switch comes back with its reset
 * defaults: no MAC, no wake rule, the WOL interrupt off.  The driver does
 * not program it again (pwr_ctrl never did); the library does, when asked
 * to and the driver's last request was to have WOL armed, reading the
 * request before anything changes.
 */
void power_on(Context &c, bool rearm)
{
	bool rearmed = false;
	std::optional<bool> on = c.dev.power_on(rearm, rearmed);

	if (!on)
		no_power_line();
	show_power(c, on, rearmed ? wol_action_enable : -1);
}

// One set of strings serves all the commands, since a run executes a single leaf. The meaning of a
// field depends on the command: a is a register address for reg, a PHY address for phy, the format
// for mib show and the file for batch.
struct Args {
	std::string a, b, c;
	std::vector<std::string> list;
	bool no_rearm = false;
};

void add_reg(CLI::App &app, Builder &b, Args &v)
{
	CLI::App *reg = app.add_subcommand("reg", "switch registers");
	CLI::App *cmd;

	reg->require_subcommand(1);
	// v is captured by reference because the lambda is made before parsing, while the strings are
	// still empty; a copy would stay empty.
	cmd = b.leaf(reg, "read", "read one switch register", [&v](Context &c) {
		std::uint32_t addr = hex32(v.a, "register address");

		c.show(std::vector<RegValue>{{addr, c.dev.reg_read(addr)}});
	});
	arg(cmd, "ADDR", v.a, "register address, " + hex_help, hex);

	cmd = b.leaf(reg, "write", "write one switch register", [&v](Context &c) {
		std::uint32_t addr = hex32(v.a, "register address");
		std::uint32_t val = hex32(v.b, "register value");

		c.dev.reg_write(addr, val);
	});
	arg(cmd, "ADDR", v.a, "register address, " + hex_help, hex);
	arg(cmd, "VALUE", v.b, "32-bit value, " + hex_help, hex);

	// set is captured by value below, since the loop variable is gone by the time an action runs.
	for (bool set : {true, false}) {
		cmd = b.leaf(reg, set ? "set-bits" : "clear-bits",
			     set ? "set BITS in a register, atomically" :
				   "clear BITS in a register, atomically",
			     [&v, set](Context &c) {
				     std::uint32_t addr =
					     hex32(v.a, "register address");
				     std::uint32_t bits = hex32(v.b, "bit mask");

				     // BITS is the mask, and the value is either the same bits or zero. From an
				     // old value of 0xf0, set-bits 3 gives 0xf3 and clear-bits 30 gives 0xc0.
				     c.show(reg_update(c.dev, addr, bits,
						       set ? bits : 0));
			     });
		arg(cmd, "ADDR", v.a, "register address, hexadecimal", hex);
		arg(cmd, "BITS", v.b, "the bits to change, hexadecimal", hex);
	}

	cmd = b.leaf(reg, "dump", "read COUNT registers from ADDR on, 4 apart",
		     [&v](Context &c) {
			     std::uint32_t addr = hex32(v.a, "register address");
			     auto n = static_cast<unsigned int>(
				     parse_dec(v.b, "count", 1, max_dump_count));

			     // The left side is how many more registers fit after addr, computed by
			     // subtraction so that nothing wraps. From 0xfffffff8 it is 7 / 4 = 1, so a count
			     // of 2 passes and a count of 3 is refused. The lower bound of 1 on the count
			     // keeps n - 1 from wrapping.
			     if ((max_u32 - addr) / 4 < n - 1)
				     throw UsageError(strprintf(
					     "%u registers from 0x%x on run past "
					     "0xffffffff",
					     n, addr));
			     c.show(reg_dump(c.dev, addr, n));
		     });
	arg(cmd, "ADDR", v.a, "first register address, " + hex_help, hex);
	arg(cmd, "COUNT", v.b,
	    "number of registers, decimal, 1.." + std::to_string(max_dump_count),
	    dec);
}

void add_phy(CLI::App &app, Builder &b, Args &v)
{
	CLI::App *phy = app.add_subcommand("phy",
					   "registers of the internal PHYs");
	CLI::App *cmd;
	const std::string phy_help = "PHY address, decimal, 0..31";
	const std::string reg_help = "MII register, " + hex_help + ", 0x0..0x1f";
	const std::string ereg_help = "extended register, " + hex_help +
				      ", 0x0..0xffff";
	const std::string val_help = "16-bit value, " + hex_help;

	phy->require_subcommand(1);
	cmd = b.leaf(phy, "read", "read an MII register", [&v](Context &c) {
		unsigned int p = phy_addr(v.a);
		auto r = static_cast<unsigned int>(parse_hex(v.b, "MII register",
							     max_mii_reg));

		c.show(PhyValue{p, r, false, c.dev.phy_read(p, r)});
	});
	arg(cmd, "PHY", v.a, phy_help, dec);
	arg(cmd, "REG", v.b, reg_help, hex);

	cmd = b.leaf(phy, "write", "write an MII register", [&v](Context &c) {
		unsigned int p = phy_addr(v.a);
		auto r = static_cast<unsigned int>(parse_hex(v.b, "MII register",
							     max_mii_reg));
		auto val = static_cast<std::uint16_t>(
			parse_hex(v.c, "PHY register value", 0xffff));

		c.dev.phy_write(p, r, val);
	});
	arg(cmd, "PHY", v.a, phy_help, dec);
	arg(cmd, "REG", v.b, reg_help, hex);
	arg(cmd, "VALUE", v.c, val_help, hex);

	cmd = b.leaf(
		phy, "ext-read",
		"read an extended register (through registers 30 and 31)",
		[&v](Context &c) {
			unsigned int p = phy_addr(v.a);
			auto r = static_cast<unsigned int>(parse_hex(
				v.b, "extended register", max_ext_reg));

			c.show(PhyValue{p, r, true, c.dev.phy_ext_read(p, r)});
		});
	arg(cmd, "PHY", v.a, phy_help, dec);
	arg(cmd, "EREG", v.b, ereg_help, hex);

	cmd = b.leaf(phy, "ext-write",
		     "write an extended register (through registers 30 and 31)",
		     [&v](Context &c) {
			     unsigned int p = phy_addr(v.a);
			     auto r = static_cast<unsigned int>(parse_hex(
				     v.b, "extended register", max_ext_reg));
			     auto val = static_cast<std::uint16_t>(parse_hex(
				     v.c, "PHY register value", 0xffff));

			     c.dev.phy_ext_write(p, r, val);
		     });
	arg(cmd, "PHY", v.a, phy_help, dec);
	arg(cmd, "EREG", v.b, ereg_help, hex);
	arg(cmd, "VALUE", v.c, val_help, hex);

	cmd = b.leaf(phy, "show",
		     "read registers 0..15 and decode control and status",
		     [&v](Context &c) { c.show(phy_show(c.dev, phy_addr(v.a))); });
	arg(cmd, "PHY", v.a, phy_help, dec);
}

/*
 * The textfile collector keeps the last file it read: a reading that
 * fails leaves no samples to be taken for true counts, only the switch's
 * own gauge saying so, as an exporter's "up" does.
 */
void show_prometheus(Context &c, std::span<const unsigned int> ports)
{
	std::vector<MibPort> counters;

	try {
		counters = mib_show(c.dev, ports);
	} catch (const Failure &) {
		c.out << prometheus_up(false);
		throw;
	}
	c.out << prometheus(counters) << prometheus_up(true);
}

/*
 * A table of counters that do not count is all zeros, or the stale counts
 * of before: say why instead.  JSON says it in a field of its own.
 */
const std::string counting_off = "counting is off: qn7360ctl mib enable";

/* mib show --format: checked before the first counter is read */
std::string_view mib_format(Context &c, const std::string &text)
{
	// Without --format the choice follows --json.
	if (text.empty())
		return c.json ? "json" : "table";
	if (text != "table" && text != "json" && text != "prometheus")
		throw UsageError("invalid format \"" + text +
				 "\": one of table, json, prometheus");
	// --json together with --format json is accepted, as the two agree.
	if (c.json && text != "json")
		throw UsageError("--json and --format " + text +
				 " do not go together");
	// show() looks only at this flag, so --format json has to set it to have the same effect as
	// --json.
	c.json = text == "json";
	// The view points into text, so the string passed in has to outlive the result; here it is
	// v.a, which lives in run().
	return text;
}

void add_mib(CLI::App &app, Builder &b, Args &v)
{
	CLI::App *mib = app.add_subcommand("mib", "per-port MIB counters");
	CLI::App *cmd;

	mib->require_subcommand(1);
	cmd = b.leaf(mib, "show",
		     "the 41 counters of each port, one column "
		     "per port",
		     [&v](Context &c) {
			     std::string_view format = mib_format(c, v.a);
			     auto ports = port_list(v.list, max_mib_port, true);

			     if (format == "prometheus")
				     return show_prometheus(c, ports);

			     bool counting = mib_counting(c.dev);

			     if (!counting && format == "table")
				     throw Failure(counting_off);
			     auto counters = mib_show(c.dev, ports);

			     if (c.json)
				     c.out << mib_json(counters, counting).dump(2)
					   << "\n";
			     else
				     c.show(counters);
		     });
	cmd->add_option("PORT", v.list,
			"ports 0..10, decimal, or all (the default)")
		->type_name("DEC|all");
	cmd->add_option("--format", v.a,
			"table (the default), json (as --json), or prometheus "
			"(the text format of node_exporter's textfile "
			"collector)")
		->type_name("FORMAT");
	cmd = b.leaf(mib, "watch",
		     "the counters again every interval, with their rates "
		     "per second and the links that changed; redrawn on a "
		     "terminal, one line per port through a pipe",
		     [&v](Context &c) {
			     WatchOptions o;

			     o.interval = std::chrono::milliseconds(
				     parse_millis(v.b.empty() ? "1" : v.b,
						  "interval", 100, 86400 * 1000));
			     o.count = v.c.empty() ?
					       0 :
					       static_cast<unsigned int>(
						       parse_dec(v.c, "count",
								 1, max_u32));
			     o.ports = port_list(v.list, max_mib_port, true);
			     o.json = c.json;
			     mib_watch(c.sys, c.dev, c.out, o);
		     });
	cmd->add_option("PORT", v.list,
			"ports 0..10, decimal, or all (the default)")
		->type_name("DEC|all");
	cmd->add_option("-n,--interval", v.b,
			"seconds between looks, 0.1 up to a day (default 1)")
		->type_name("SECONDS");
	cmd->add_option("-c,--count", v.c,
			"stop after COUNT looks, the first at once (default: "
			"until Ctrl-C)")
		->type_name("COUNT");
	b.leaf(mib, "enable", "start counting (through /proc/mib)",
	       [](Context &c) { c.dev.mib_command("enable"); });
	b.leaf(mib, "disable", "stop counting (through /proc/mib)",
	       [](Context &c) { c.dev.mib_command("disable"); });
	b.leaf(mib, "clear",
	       "clear the counters of every port "
	       "(through /proc/mib)",
	       [](Context &c) { c.dev.mib_command("clear"); });
}

void add_wol(CLI::App &app, Builder &b)
{
	CLI::App *wol = app.add_subcommand("wol", "Wake-on-LAN");

	wol->require_subcommand(1);
	b.leaf(wol, "enable", "arm Wake-on-LAN with the MAC address of eth0",
	       [](Context &c) { c.dev.wol_enable(); });
	b.leaf(wol, "disable", "turn the WOL interrupt off",
	       [](Context &c) { c.dev.wol_disable(); });
	b.leaf(wol, "clear",
	       "read and clear the interrupt status: was there a wake event?",
	       [](Context &c) { c.show(WolClear{c.dev.wol_clear()}); });
	b.leaf(wol, "status",
	       "the last request, the WOL interrupt and the installed MAC",
	       [](Context &c) { c.show(wol_status(c.dev)); });
}

void add_power_link(CLI::App &app, Builder &b, Args &v)
{
	CLI::App *power = app.add_subcommand("power", "the switch's power");
	CLI::App *link = app.add_subcommand("link", "links of ports 0..4");
	CLI::App *cmd;
	const std::string port_help = "port, decimal, 0..4";

	power->require_subcommand(1);
	cmd = b.leaf(power, "on",
		     "power on, with a reset pulse; then arm Wake-on-LAN "
		     "again when wol_action is 1",
		     [&v](Context &c) { power_on(c, !v.no_rearm); });
	cmd->add_flag("--no-rearm", v.no_rearm,
		      "leave Wake-on-LAN as the reset left it (off)");
	b.leaf(power, "off", "power off",
	       [](Context &c) { show_power(c, c.dev.power(0)); });
	b.leaf(power, "status", "whether the switch is powered",
	       [](Context &c) { show_power(c, c.dev.power(power_ask)); });

	link->require_subcommand(1);
	cmd = b.leaf(link, "up",
		     "power the port's PHY up and restart "
		     "auto-negotiation",
		     [&v](Context &c) {
			     // A one-element list reuses the range check and wording of port_list(), and
			     // element 0 is the port.
			     c.dev.link_up(port_list({v.a}, max_link_port,
						     false)[0]);
		     });
	arg(cmd, "PORT", v.a, port_help, dec);
	cmd = b.leaf(link, "down", "power the port's PHY down", [&v](Context &c) {
		c.dev.link_down(port_list({v.a}, max_link_port, false)[0]);
	});
	arg(cmd, "PORT", v.a, port_help, dec);
	cmd = b.leaf(link, "status", "link up or down", [&v](Context &c) {
		auto ports = port_list(v.list, max_link_port, false);

		c.show(link_status(c.dev, ports));
	});
	cmd->add_option("PORT", v.list, "ports, decimal, 0..4 (default all)")
		->type_name("DEC");
}

/*
 * The largest batch the driver takes is QN7360_BATCH_MAX_OPS lines of a
 * few words; a file many times that, comments and all, is still far below
 * this, and anything larger (a device, a log given by mistake) is no batch
 * and is refused before it fills the memory.
 */
constexpr std::size_t max_batch_bytes = 64 * 1024;

/* a descriptor that closes itself */
struct File {
	int fd;

	explicit File(int f) : fd(f) {}
	File(const File &) = delete;
	File &operator=(const File &) = delete;
	~File()
	{
		if (fd >= 0)
			::close(fd);
	}
	/* the descriptor, or the open's failure as the system words it */
	int check(const std::string &path) const
	{
		if (fd < 0)
			throw Failure(path + ": " + std::strerror(errno));
		return fd;
	}
};

/* up to max bytes from fd, or the system's reason why not (a folder, say) */
std::string read_text(int fd, const std::string &name, std::size_t max)
{
	std::string text;
	char buf[4096];
	ssize_t n;

	while ((n = ::read(fd, buf, sizeof(buf))) != 0) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			throw Failure(name + ": " + std::strerror(errno));
		text.append(buf, static_cast<std::size_t>(n));
		if (text.size() > max)
			throw UsageError(strprintf(
				"%s: longer than %zu bytes, more than any batch "
				"(at most %u operations)",
				name.c_str(), max, QN7360_BATCH_MAX_OPS));
	}
	return text;
}

/* the text of a batch file, or of standard input for "-" */
std::string read_batch_text(Context &c, const std::string &path,
			    const std::string &name)
{
	if (path == "-")
		return read_text(c.sys.input_fd(), name, max_batch_bytes);

	File f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};

	return read_text(f.check(path), name, max_batch_bytes);
}

void add_batch(CLI::App &app, Builder &b, Args &v)
{
	CLI::App *cmd = b.leaf(
		&app, "batch",
		"run FILE's reg and phy operations as one atomic batch",
		[&v](Context &c) {
			const std::string name = v.a == "-" ? "standard input" :
							      v.a;
			std::vector<BatchLine> lines =
				parse_batch(read_batch_text(c, v.a, name), name);
			BatchReport r = run_batch(c.dev, std::move(lines));

			c.show(r);
			if (r.failed < r.lines.size())
				throw Failure(strprintf(
					"%s:%u: %s: the internal PHY stayed "
					"busy; the batch stopped there",
					name.c_str(), r.lines[r.failed].line,
					r.lines[r.failed].text.c_str()));
		});

	arg(cmd, "FILE", v.a,
	    "one operation per line, as the reg and phy commands take them; "
	    "- reads standard input",
	    "FILE");
}

[[noreturn]] void check_failed(const HwCheck &hw)
{
	throw Failure(strprintf("hardware check failed: HW_CHECK_REG 0x%x "
				"reads 0x%x, expected 0x%x: the switch does "
				"not answer (is it powered? see 'qn7360ctl "
				"power status')",
				hw_check_reg, hw.value, hw_check_value));
}

void add_misc(CLI::App &app, Builder &b)
{
	CLI::App *intr = app.add_subcommand("intr", "interrupt status");

	b.leaf(&app, "hwcheck", "check that the switch answers", [](Context &c) {
		HwCheck hw = hw_check(c.dev);

		if (!hw.ready)
			check_failed(hw);
		c.show(hw);
	});
	intr->require_subcommand(1);
	b.leaf(intr, "clear", "read and so clear the interrupt status",
	       [](Context &c) { c.dev.intr_read_clear(); });
	/* what can be told is shown; a switch that is not ready still fails */
	b.leaf(&app, "status", "one screen: check, power, WOL, MIB, links",
	       [](Context &c) {
		       Status s = status(c.dev);

		       c.show(s);
		       if (!s.hw.ready)
			       check_failed(s.hw);
	       });
}

/* the deepest command parsed so far */
const CLI::App &last_command(const CLI::App &app)
{
	const CLI::App *a = &app;

	while (!a->get_subcommands().empty())
		a = a->get_subcommands().front();
	return *a;
}

/*
 * The command path that was being parsed, for the pointer to its help:
 * only the commands that stood before the word stop (an argument the
 * parser refused), so an unknown option before a command points at the
 * help that lists the options in that place.
 */
std::string command_path(const CLI::App &app,
			 std::span<const std::string> args = {},
			 const std::string *stop = nullptr)
{
	std::string path = app.get_name();
	const CLI::App *a = &app;
	auto end = args.end();
	auto pos = args.begin();

	// Commands are looked for only before the refused word. For "reg --bogus read", end lies at
	// "--bogus": "reg" is found, "read" is not, and the path stays "qn7360ctl reg".
	if (stop)
		end = std::find(args.begin(), args.end(), *stop);
	while (!a->get_subcommands().empty()) {
		a = a->get_subcommands().front();
		if (stop) {
			// The search resumes after the previous match, so the command names have to appear in
			// the order in which they nest.
			pos = std::find(pos, end, a->get_name());
			if (pos == end)
				break;
			++pos;
		}
		path += " " + a->get_name();
	}
	return path;
}

/* edits (insert, delete, replace, swap two neighbours) from a to b */
std::size_t edit_distance(const std::string &a, const std::string &b)
{
	std::vector<std::vector<std::size_t>> d(
		a.size() + 1, std::vector<std::size_t>(b.size() + 1));

	for (std::size_t i = 0; i <= a.size(); i++)
		d[i][0] = i;
	for (std::size_t j = 0; j <= b.size(); j++)
		d[0][j] = j;
	for (std::size_t i = 1; i <= a.size(); i++) {
		for (std::size_t j = 1; j <= b.size(); j++) {
			std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;

			d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
					    d[i - 1][j - 1] + cost});
			if (i > 1 && j > 1 && a[i - 1] == b[j - 2] &&
			    a[i - 2] == b[j - 1])
				d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
		}
	}
	return d[a.size()][b.size()];
}

/*
 * The name the operator most likely meant, as git suggests one: the
 * nearest within two edits (and not a whole rewrite of a short one), or
 * the one name the word begins; none when two are equally near.
 */
std::string nearest(const std::vector<std::string> &names, const std::string &word)
{
	std::string best;
	std::size_t best_d = 0;
	bool tie = false;

	for (const std::string &name : names) {
		std::size_t d = edit_distance(word, name);

		if (name.starts_with(word) && word.size() >= 2)
			d = std::min<std::size_t>(d, 1);
		if (d > 2 || d * 2 > name.size())
			continue;
		if (best.empty() || d < best_d) {
			best = name;
			best_d = d;
			tie = false;
		} else if (d == best_d && name != best) {
			tie = true;
		}
	}
	return tie ? "" : best;
}

std::string nearest_command(const CLI::App &group, const std::string &word)
{
	std::vector<std::string> names;

	for (const CLI::App *sub : group.get_subcommands({}))
		names.push_back(sub->get_name());
	return nearest(names, word);
}

/*
 * The options that may stand where the command line had got to: those of
 * the deepest command and of every command above it (each falls through
 * to its parent), as the operator types them.
 */
std::vector<std::string> options_here(const CLI::App &app)
{
	std::vector<std::string> names;
	const CLI::App *a = &app;

	for (;;) {
		for (const CLI::Option *o : a->get_options()) {
			for (const std::string &l : o->get_lnames())
				names.push_back("--" + l);
			for (const std::string &sn : o->get_snames())
				names.push_back("-" + sn);
		}
		if (a->get_subcommands().empty())
			break;
		a = a->get_subcommands().front();
	}
	return names;
}

/* words the command does not take, in the tool's words */
std::string unexpected(const CLI::App &app, const std::vector<std::string> &extra)
{
	std::string words;

	for (const auto &w : extra) {
		if (w.size() > 1 && w[0] == '-' && !(w[1] >= '0' && w[1] <= '9')) {
			/* an option's value after = is no part of its name */
			std::string name = w.substr(0, w.find('='));
			std::string near = nearest(options_here(app), name);

			return "unknown option \"" + name + "\"" +
			       (near.empty() ?
					"" :
					" (did you mean \"" + near + "\"?)");
		}
		words += (words.empty() ? "\"" : " \"") + w + "\"";
	}
	return std::string("unexpected argument") +
	       (extra.size() > 1 ? "s " : " ") + words +
	       ": the command takes no more";
}

/*
 * CLI11's other messages, in the tool's words: an argument that is
 * missing, an option without its value.
 */
std::string parser_words(const CLI::ParseError &e)
{
	std::string what = e.what();
	std::size_t at;

	if (e.get_name() == "RequiredError" &&
	    (at = what.find(" is required")) != std::string::npos &&
	    at + 12 == what.size() && what.find(' ') == at)
		return "missing " + what.substr(0, at);
	if (e.get_name() == "ArgumentMismatch" &&
	    (at = what.find(": 1 required ")) != std::string::npos &&
	    what.ends_with(" missing")) {
		std::string kind = what.substr(at + 13,
					       what.size() - at - 13 - 8);

		return what.substr(0, at) + " is missing its value (" + kind +
		       ")";
	}
	return what;
}

/* a group that still wants one of its commands */
bool wants_command(const CLI::App &last)
{
	return last.get_require_subcommand_min() != 0 &&
	       last.get_subcommands().empty();
}

std::string unknown_command(const CLI::App &group, const std::string &word)
{
	std::string near = nearest_command(group, word);

	return "unknown command \"" + word + "\"" +
	       (near.empty() ? "" : " (did you mean \"" + near + "\"?)");
}

/*
 * Words left over beside --help: what the same line would have said
 * without it, in CLI11's words where CLI11 would have said it.
 */
std::string extras_message(const CLI::App &app,
			   const std::vector<std::string> &extra)
{
	const CLI::App &last = last_command(app);

	if (wants_command(last) && extra.front()[0] != '-')
		return unknown_command(last, extra.front());
	return unexpected(app, extra);
}

/*
 * CLI11 reports a missing subcommand before a word it did not know (which
 * falls through to the top); the unknown word, or the commands that may
 * follow, are what the operator needs to see.
 */
std::string parse_message(const CLI::App &app, const CLI::ParseError &e)
{
	const CLI::App &last = last_command(app);
	std::vector<std::string> extra = app.remaining(true);
	std::string names;

	/* an option at the end without its value */
	if (e.get_name() == "ArgumentMismatch")
		return parser_words(e);
	if (!extra.empty() && (!wants_command(last) || extra.front()[0] == '-'))
		return unexpected(app, extra);
	if (!wants_command(last))
		return parser_words(e);
	if (!extra.empty())
		return unknown_command(last, extra.front());
	for (const CLI::App *sub : last.get_subcommands({})) {
		names += names.empty() ? "" : ", ";
		names += sub->get_name();
	}
	return "missing command (one of " + names + ")";
}

int usage_error(const CLI::App &app, std::ostream &err, const std::string &what,
		const std::string &help_path)
{
	err << app.get_name() << ": " << what << "\nRun '" << help_path
	    << " --help' for more information.\n";
	return exit_usage;
}

// For errors found after a successful parse, when no word was refused and the full command path is
// the right help to point at.
int usage_error(const CLI::App &app, std::ostream &err, const std::string &what)
{
	return usage_error(app, err, what, command_path(app));
}

/*
 * The three that must agree: the tool, the library it runs on, and the
 * driver loaded now (its MODULE_VERSION in sysfs), which an upgrade of the
 * packages leaves running until it is loaded again.
 */
int print_version(System &sys, std::ostream &out)
{
	const std::string module = sys.sys_root() + "/module/qn_smi_mib_rw";
	struct stat st;

	out << "qn7360ctl " << QN7360_VERSION << "\n"
	    << "libqn7360 " << qn7360_version() << "\n";
	if (::stat(module.c_str(), &st) != 0) {
		out << "qn_smi_mib_rw not loaded\n";
		return exit_ok;
	}
	try {
		std::string v =
			read_text(File{::open((module + "/version").c_str(),
					      O_RDONLY | O_CLOEXEC)}
					  .check(module + "/version"),
				  module + "/version", 256);

		while (!v.empty() && (v.back() == '\n' || v.back() == ' '))
			v.pop_back();
		out << "qn_smi_mib_rw " << v << "\n";
	} catch (const std::exception &e) {
		out << "qn_smi_mib_rw loaded, version unknown (" << e.what()
		    << ")\n";
	}
	return exit_ok;
}

}  // namespace

int run(std::span<const std::string> args, System &sys, std::ostream &out,
	std::ostream &err)
{
	CLI::App app{"Operate the QN7360 switch through its driver, "
		     "qn_smi_mib_rw.",
		     "qn7360ctl"};
	Action action;
	Builder builder(action);
	Args v;
	bool json = false;
	bool version = false;
	std::string device(default_device);

	app.fallthrough();
	app.require_subcommand(1);
	/*
	 * A flag of ours, not CLI11's version flag, which prints at once and
	 * never sees what follows it: "--version extra" is refused as any
	 * other stray word is.
	 */
	app.set_version_flag();
	app.add_flag("--version", version, "print the version and exit");
	app.footer("Numbers: register addresses and values, MII and extended "
		   "register numbers\nand PHY values are hexadecimal (0x "
		   "optional); PHY addresses, ports and\ncounts are decimal. "
		   "Each command's --help says which is which.");
	app.add_flag("-j,--json", json,
		     "print one JSON document instead of a table");
	app.add_option("--device", device, "the driver's character device")
		->capture_default_str()
		->type_name("PATH");
	add_reg(app, builder, v);
	add_phy(app, builder, v);
	add_mib(app, builder, v);
	add_wol(app, builder);
	add_power_link(app, builder, v);
	add_misc(app, builder);
	add_batch(app, builder, v);

	try {
		std::vector<std::string> reversed(args.rbegin(), args.rend());

		app.parse(reversed);
	} catch (const CLI::ParseError &e) {
		std::vector<std::string> extra = app.remaining(true);

		/* help, unless a word beside it would be refused without it */
		if (e.get_exit_code() ==
		    static_cast<int>(CLI::ExitCodes::Success)) {
			if (extra.empty())
				return app.exit(e, out, err);
			return usage_error(app, err, extras_message(app, extra),
					   command_path(app, args,
							&extra.front()));
		}

		/* --version alone (or with the options): no command needed */
		if (version && extra.empty() && app.get_subcommands().empty() &&
		    e.get_name() == "RequiredError")
			return print_version(sys, out);

		return usage_error(app, err, parse_message(app, e),
				   command_path(app, args,
						extra.empty() ? nullptr :
								&extra.front()));
	}

	if (version)
		return print_version(sys, out);
	if (!action) /* every group requires one of its commands */
		return usage_error(app, err, "missing command");

	Device dev(sys, device);
	Context ctx{sys, dev, out, json};

	try {
		action(ctx);
	} catch (const UsageError &e) {
		return usage_error(app, err, e.what());
	} catch (const std::exception &e) {
		/* a Failure, or one from the library (out of memory, say) */
		err << app.get_name() << ": " << e.what() << "\n";
		return exit_failure;
	}
	return exit_ok;
}

}  // namespace qn7360ctl
