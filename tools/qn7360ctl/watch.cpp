// SPDX-License-Identifier: GPL-2.0-only
#include "watch.hpp"

#include <csignal>

#include "errors.hpp"
#include "render.hpp"
#include "text.hpp"

namespace qn7360ctl {

namespace {

using Clock = System::Clock;

/*
 * The counters a line has room for: traffic both ways in bytes, the
 * packets sent, and the receive errors.  JSON carries all of them.
 */
constexpr std::string_view line_counters[] = {"RX_OKBYTE", "TX_OK_BYTE",
					      "TX_OK_PKT", "RX_FCS_ERR"};
/* of these, the ones shown with their rate */
constexpr std::size_t rated_counters = 3;

std::size_t counter_index(std::string_view name)
{
	for (std::size_t i = 0; i < mib_table.size(); i++)
		if (mib_table[i].name == name)
			return i;
	throw std::logic_error("no MIB counter " + std::string(name));
}

/*
 * A counter that went down was cleared (mib clear) since the last look:
 * what it holds now was counted since then.
 */
double rate(std::uint64_t now, std::uint64_t before, double seconds)
{
	std::uint64_t delta = now >= before ? now - before : now;

	return seconds > 0 ? static_cast<double>(delta) / seconds : 0;
}

std::string link_text(const WatchPort &p)
{
	if (!p.link)
		return "-";
	return std::string(*p.link ? "up" : "down") + (p.link_changed ? "*" : "");
}

/* three figures and an SI prefix, as bmon and ip -h show rates */
std::string scaled(double r)
{
	static const char *const units[] = {"", "k", "M", "G", "T", "P", "E"};
	std::size_t u = 0;

	while (r >= 999.5 && u + 1 < std::size(units)) {
		r /= 1000;
		u++;
	}
	if (u == 0)
		return strprintf("%.0f", r);
	return strprintf(r < 9.995 ? "%.2f%s" :
			 r < 99.95 ? "%.1f%s" :
				     "%.0f%s",
			 r, units[u]);
}

/* SIGINT and SIGTERM end the watch between looks, not the process */
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int sig)
{
	stop_signal = sig;
}

class StopSignals {
public:
	StopSignals()
	{
		struct sigaction sa {};

		stop_signal = 0;
		sa.sa_handler = on_stop_signal;
		sigemptyset(&sa.sa_mask);
		/* no SA_RESTART: the sleep between looks ends at once */
		sa.sa_flags = 0;
		sigaction(SIGINT, &sa, &old_int_);
		sigaction(SIGTERM, &sa, &old_term_);
	}
	~StopSignals()
	{
		sigaction(SIGINT, &old_int_, nullptr);
		sigaction(SIGTERM, &old_term_, nullptr);
	}
	StopSignals(const StopSignals &) = delete;
	StopSignals &operator=(const StopSignals &) = delete;

	bool seen() const { return stop_signal != 0; }

private:
	struct sigaction old_int_ {};
	struct sigaction old_term_ {};
};

constexpr const char *home = "\033[H";
constexpr const char *clear_screen = "\033[2J";
constexpr const char *clear_line = "\033[K";
constexpr const char *clear_below = "\033[J";
constexpr const char *highlight_on = "\033[7m";
constexpr const char *highlight_off = "\033[27m";

/*
 * The terminal as the watch found it, whatever ends the watch: the cursor
 * it hid shown again, no attribute left on, the prompt on a fresh line
 * below the view.
 */
class Screen {
public:
	Screen(std::ostream &out, bool terminal)
		: out_(out), terminal_(terminal)
	{
		if (terminal_)
			out_ << "\033[?25l" << home << clear_screen << std::flush;
	}
	~Screen()
	{
		if (terminal_)
			out_ << "\033[0m\033[?25h" << std::flush;
	}
	Screen(const Screen &) = delete;
	Screen &operator=(const Screen &) = delete;

private:
	std::ostream &out_;
	bool terminal_;
};

WatchLook take_look(Device &dev, const std::vector<unsigned int> &ports,
		    Clock::time_point at, Clock::time_point start,
		    const WatchLook *prev, Clock::time_point prev_at,
		    unsigned int number)
{
	std::vector<MibPort> counters = mib_show(dev, ports);
	WatchLook look{number,
		       std::chrono::duration<double>(at - start).count(),
		       std::nullopt,
		       {}};

	if (prev)
		look.interval =
			std::chrono::duration<double>(at - prev_at).count();
	for (std::size_t i = 0; i < counters.size(); i++) {
		WatchPort p{counters[i].port, counters[i].values, std::nullopt,
			    std::nullopt, false};

		if (p.port <= max_link_port)
			p.link = dev.link_status(p.port);
		if (prev) {
			const WatchPort &before = prev->ports[i];
			std::array<double, mib_counters> r{};

			for (std::size_t c = 0; c < mib_counters; c++)
				r[c] = rate(p.values[c], before.values[c],
					    *look.interval);
			p.rates = r;
			p.link_changed = p.link != before.link;
		}
		look.ports.push_back(p);
	}
	return look;
}

/* the screen's cells of a look, one row per port */
std::vector<std::vector<std::string>> screen_rows(const WatchLook &look)
{
	std::vector<std::vector<std::string>> rows;

	for (const WatchPort &p : look.ports) {
		std::vector<std::string> row{std::to_string(p.port),
					     link_text(p)};

		for (std::size_t k = 0; k < std::size(line_counters); k++) {
			std::size_t c = counter_index(line_counters[k]);

			row.push_back(std::to_string(p.values[c]));
			if (k < rated_counters)
				row.push_back(p.rates ? scaled((*p.rates)[c]) :
							"-");
		}
		rows.push_back(std::move(row));
	}
	return rows;
}

}  // namespace

std::string watch_lines(const WatchLook &look)
{
	std::string out;

	for (const WatchPort &p : look.ports) {
		std::string line = strprintf("t=%.3f port=%u link=%s", look.time,
					     p.port, link_text(p).c_str());

		for (std::size_t k = 0; k < std::size(line_counters); k++) {
			std::size_t c = counter_index(line_counters[k]);
			std::string name(line_counters[k]);

			line += " " + name + "=" + std::to_string(p.values[c]);
			if (k < rated_counters)
				line += " " + name + "/s=" +
					(p.rates ? strprintf("%.1f",
							     (*p.rates)[c]) :
						   std::string("-"));
		}
		out += line + "\n";
	}
	return out;
}

std::string watch_json(const WatchLook &look)
{
	Json ports = Json::array();

	for (const WatchPort &p : look.ports) {
		Json counters = Json::object();
		Json rates = p.rates ? Json::object() : Json(nullptr);

		for (std::size_t c = 0; c < mib_counters; c++) {
			std::string name(mib_table[c].name);

			counters[name] = p.values[c];
			if (p.rates)
				rates[name] = (*p.rates)[c];
		}
		ports.push_back({{"port", p.port},
				 {"link", p.link ? Json(*p.link ? "up" : "down") :
						   Json(nullptr)},
				 {"link_changed", p.link_changed},
				 {"counters", counters},
				 {"rates", rates}});
	}
	return Json{{"look", look.number},
		    {"time", look.time},
		    {"interval",
		     look.interval ? Json(*look.interval) : Json(nullptr)},
		    {"ports", ports}}
		       .dump() +
	       "\n";
}

std::string watch_screen(const WatchLook &look, const WatchLook *prev,
			 std::chrono::milliseconds interval)
{
	std::vector<std::string> head{"PORT", "LINK"};
	std::vector<std::vector<std::string>> rows = screen_rows(look);
	std::vector<std::vector<std::string>> before;
	std::vector<std::size_t> width;
	std::string out = home;

	for (std::size_t k = 0; k < std::size(line_counters); k++) {
		head.emplace_back(line_counters[k]);
		if (k < rated_counters)
			head.emplace_back("/s");
	}
	if (prev)
		before = screen_rows(*prev);
	/*
	 * A rate is never wider than "1.00M", a link than "down*": their
	 * columns keep their place from look to look.
	 */
	width.resize(head.size());
	for (std::size_t i = 0; i < head.size(); i++)
		width[i] = head[i] == "/s" || head[i] == "LINK" ? 5 :
								  head[i].size();
	for (const auto &row : rows)
		for (std::size_t i = 0; i < row.size(); i++)
			width[i] = std::max(width[i], row[i].size());

	/* numbers right, the port and its link left; changed cells marked */
	auto line = [&](const std::vector<std::string> &cells,
			const std::vector<std::string> *old) {
		std::string l;

		for (std::size_t i = 0; i < cells.size(); i++) {
			std::string pad(width[i] - cells[i].size(), ' ');
			bool changed = old && (*old)[i] != cells[i];
			std::string cell = changed ? highlight_on + cells[i] +
							     highlight_off :
						     cells[i];

			l += i ? "  " : "";
			l += i < 2 ? cell + (i + 1 < cells.size() ? pad : "") :
				     pad + cell;
		}
		return l + clear_line + "\n";
	};

	out += strprintf("qn7360ctl mib watch: every %g s, look %u "
			 "(* a link changed; Ctrl-C ends)",
			 static_cast<double>(interval.count()) / 1000,
			 look.number) +
	       std::string(clear_line) + "\n";
	out += std::string(clear_line) + "\n";
	out += line(head, nullptr);
	for (std::size_t r = 0; r < rows.size(); r++)
		out += line(rows[r], r < before.size() ? &before[r] : nullptr);
	return out + clear_below;
}

void mib_watch(System &sys, Device &dev, std::ostream &out,
	       const WatchOptions &opts)
{
	if (!mib_counting(dev))
		throw Failure("counting is off: qn7360ctl mib enable");

	bool terminal = !opts.json && sys.output_is_terminal();
	StopSignals stop;
	Screen screen(out, terminal);
	std::optional<WatchLook> prev;
	Clock::time_point start = sys.now(), prev_at = start, next = start;

	for (unsigned int n = 1;; n++) {
		/* the first look is the start: its time is 0 */
		Clock::time_point at = n == 1 ? start : sys.now();
		WatchLook look = take_look(dev, opts.ports, at, start,
					   prev ? &*prev : nullptr, prev_at, n);

		if (opts.json)
			out << watch_json(look);
		else if (terminal)
			out << watch_screen(look, prev ? &*prev : nullptr,
					    opts.interval);
		else
			out << watch_lines(look);
		out.flush();
		if ((opts.count && n >= opts.count) || stop.seen())
			break;
		/* paced by the clock, so slow reads do not make it drift */
		next += opts.interval;
		if (next < at)
			next = at;
		for (Clock::time_point t = sys.now(); t < next && !stop.seen();
		     t = sys.now())
			sys.sleep(next - t);
		if (stop.seen())
			break;
		prev = std::move(look);
		prev_at = at;
	}
}

}  // namespace qn7360ctl
