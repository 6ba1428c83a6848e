/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The kernel log and the levels set on the board's reset and power lines
 * as one sequence on the virtual clock, so a test sees both when each line
 * was logged and which line change it came before or after.
 */
#ifndef QN_TESTS_TIMELINE_HPP
#define QN_TESTS_TIMELINE_HPP

#include "tests/support/board.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace qntest {

/* one thing that happened, ms after the timeline began */
struct Step {
	double ms;
	/* a log record as "<level>text", or a level set: "reset 0", "power 1" */
	std::string what;

	bool operator==(const Step &) const = default;
};

inline void PrintTo(const Step &s, std::ostream *os)
{
	*os << s.ms << " ms: " << s.what;
}

/*
 * Log records carry their time; a line change is placed after the records
 * logged before it, which an observer on each line notes.  The observers
 * take the board's place on the two lines and hand each level on to the
 * model as the board's own do.  The log must not be cleared while a
 * timeline is kept.
 */
class Timeline {
public:
	explicit Timeline(Board &b)
		: t0_us_(qnhost::now_us()), changes_(std::make_shared<Changes>())
	{
		qnhost::clear_log();
		watch(b, kResetLine, "reset ", qn_sim_set_reset);
		watch(b, kPowerLine, "power ", qn_sim_set_power);
	}

	std::vector<Step> steps() const
	{
		std::vector<qnhost::LogRecord> log = qnhost::log();
		std::vector<Change> changes;
		std::vector<Step> out;
		std::size_t next = 0;

		{
			std::lock_guard<std::mutex> g(changes_->mu);

			changes = changes_->list;
		}
		for (const Change &c : changes) {
			for (; next < c.logged && next < log.size(); next++)
				out.push_back(record(log[next]));
			out.push_back({ms(c.time_us), c.what});
		}
		for (; next < log.size(); next++)
			out.push_back(record(log[next]));
		return out;
	}

	/* the steps up to and including the first whose text is what */
	std::vector<Step> steps_until(const std::string &what) const
	{
		std::vector<Step> all = steps();

		for (std::size_t i = 0; i < all.size(); i++)
			if (all[i].what == what) {
				all.resize(i + 1);
				break;
			}
		return all;
	}

private:
	struct Change {
		std::uint64_t time_us;
		std::size_t logged; /* log records before it */
		std::string what;
	};
	struct Changes {
		std::mutex mu;
		std::vector<Change> list;
	};

	void watch(Board &b, unsigned line, std::string name,
		   void (*to_model)(struct qn_sim *, int))
	{
		std::shared_ptr<Changes> changes = changes_;

		qnhost::gpio_set_observer(
			kGpioChip, line,
			[&b, changes, name, to_model](const qnhost::GpioEvent &e) {
				b.sim([&](qn_sim &s) { to_model(&s, e.raw); });
				std::lock_guard<std::mutex> g(changes->mu);

				changes->list.push_back(
					{e.time_us, qnhost::log_size(),
					 name + std::to_string(e.value)});
			});
	}

	double ms(std::uint64_t us) const
	{
		return static_cast<double>(us - t0_us_) / 1000.0;
	}

	Step record(const qnhost::LogRecord &r) const
	{
		return {ms(r.time_us),
			"<" + std::to_string(r.level) + ">" + r.text};
	}

	std::uint64_t t0_us_;
	std::shared_ptr<Changes> changes_;
};

}  // namespace qntest

#endif /* QN_TESTS_TIMELINE_HPP */
