// SPDX-License-Identifier: GPL-2.0-only
/*
 * The device tree and the GPIO lines it names.
 *
 * Nodes carry compatible strings and "<con>-gpios" properties and count
 * the references of_find_compatible_node() gives out.  GPIO lines keep the
 * level on the wire and an active-low flag (taken from the property when
 * the line is requested), and record every level the driver sets, with
 * the virtual time, the same level again included: a reset pulse shows as
 * exactly its edges and waits.
 */
#include "host/host_internal.hpp"

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <unordered_set>

// Holds a device tree and a set of GPIO lines, and joins them when a driver requests a line. The
// test side adds nodes, properties and chips; gpiod_get_from_of_node() resolves a property to a
// chip label and line number, marks that line requested and takes on its polarity. Values then
// pass through set_line() and drive(), which turn a logical value into a raw level, record it and
// call the observer. Nodes are guarded by dt_mu and lines by gpio_mu, and removed nodes and chips
// stay in memory until the reset, so pointers the driver holds remain valid.
struct gpio_desc {
	std::string chip;
	unsigned line;
	bool can_sleep = false;
	bool requested = false;
	std::string label;
	bool output = false;
	bool active_low = false;
	bool chip_gone = false;
	int raw = 0;
	std::vector<qnhost::GpioEvent> history;
	std::function<void(const qnhost::GpioEvent &)> observer;
};

namespace qnhost {
namespace {

std::mutex dt_mu;
std::vector<std::unique_ptr<device_node>> nodes;

struct GpioChip {
	std::string label;
	std::vector<std::unique_ptr<gpio_desc>> lines;
};

/* recursive: an observer may look at lines (not set them) */
std::recursive_mutex gpio_mu;
std::deque<GpioChip> chips;
std::unordered_set<const gpio_desc *> descs;

// Gives null for an unknown chip or a line past its end. A removed chip is still found; its lines
// carry chip_gone.
gpio_desc *find_line(std::string_view chip, unsigned line)
{
	for (GpioChip &c : chips)
		if (c.label == chip && line < c.lines.size())
			return c.lines[line].get();
	return nullptr;
}

gpio_desc &line_or_die(std::string_view chip, unsigned line)
{
	gpio_desc *d = find_line(chip, line);

	if (!d)
		throw std::out_of_range("no GPIO line " + std::string(chip) +
					":" + std::to_string(line));
	return *d;
}

std::string line_name(const gpio_desc &d)
{
	return d.chip + ":" + std::to_string(d.line);
}

/* under gpio_mu */
void drive(gpio_desc &d, int value)
{
	GpioEvent e;

	// Logical 1 on an active-low line gives 1 ^ 1 = 0 on the wire, and logical 0 gives 1.
	d.raw = (value ? 1 : 0) ^ (d.active_low ? 1 : 0);
	e.time_us = now_us();
	e.time_ms = static_cast<double>(e.time_us) / 1000.0;
	e.value = value ? 1 : 0;
	e.raw = d.raw;
	// Recorded before the observer runs, so an observer that reads gpio_history() finds the new
	// event in it.
	d.history.push_back(e);
	if (d.observer)
		d.observer(e);
}

/*
 * gpiolib's validate_desc(): NULL is an optional line that is absent, an
 * error pointer gets a warning.
 */
bool valid(const gpio_desc *d, const char *func, int *ret)
{
	// *ret is set only when the result is false. Null gives 0, so an absent optional line reads as
	// 0 and setting it does nothing.
	if (!d) {
		*ret = 0;
		return false;
	}
	if (IS_ERR(d)) {
		detail::kprint(KERN_WARNING "%s: invalid GPIO (errorpointer)\n",
			       func);
		*ret = static_cast<int>(PTR_ERR(d));
		return false;
	}
	// The lookup compares addresses only, so a stray pointer is reported without being read.
	if (!descs.count(d)) {
		detail::violation(std::string(func) + ": not a GPIO descriptor");
		*ret = -EINVAL;
		return false;
	}
	return true;
}

}  // namespace

/* ---- device tree, test side ---- */

struct device_node *dt_add_node(std::string_view full_name,
				std::vector<std::string> compatible)
{
	auto n = std::make_unique<device_node>();
	std::lock_guard<std::mutex> g(dt_mu);

	n->full_name = full_name;
	n->compatible = std::move(compatible);
	nodes.push_back(std::move(n));
	return nodes.back().get();
}

void dt_set_gpio(struct device_node *np, std::string_view property,
		 std::string_view chip, unsigned line, bool active_low)
{
	std::lock_guard<std::mutex> g(dt_mu);

	// Entries with the same property name add up, and their order here is the index
	// gpiod_get_from_of_node() counts by.
	np->gpios.emplace_back(std::string(property),
			       detail::GpioRef{std::string(chip), line,
					       active_low});
}

void dt_remove_node(struct device_node *np)
{
	std::lock_guard<std::mutex> g(dt_mu);

	if (np->refs > 0)
		detail::violation("device-tree node " + np->full_name +
				  " removed with " + std::to_string(np->refs) +
				  " references held");
	// Hides the node from later searches only; the memory stays until dt_reset(), so references
	// still held can be put.
	np->removed = true;
}

long dt_node_refs(const struct device_node *np)
{
	std::lock_guard<std::mutex> g(dt_mu);

	return np->refs;
}

/* ---- GPIO, test side ---- */

void gpio_add_chip(std::string_view label, unsigned nlines, int initial_raw,
		   bool can_sleep)
{
	std::lock_guard<std::recursive_mutex> g(gpio_mu);
	GpioChip &c = chips.emplace_back();

	c.label = label;
	for (unsigned i = 0; i < nlines; i++) {
		// Allocated one by one, so that each descriptor keeps its address until gpio_reset().
		auto d = std::make_unique<gpio_desc>();

		d->chip = label;
		d->line = i;
		d->can_sleep = can_sleep;
		d->raw = initial_raw ? 1 : 0;
		descs.insert(d.get());
		c.lines.push_back(std::move(d));
	}
}

void gpio_remove_chip(std::string_view label)
{
	std::lock_guard<std::recursive_mutex> g(gpio_mu);
	bool held = false;

	for (GpioChip &c : chips) {
		if (c.label != label)
			continue;
		for (auto &d : c.lines) {
			held = held || d->requested;
			// The line itself stays, because a driver may still hold the descriptor; set_line()
			// and get_line() test this flag.
			d->chip_gone = true;
		}
	}
	if (held)
		detail::kprint(KERN_CRIT "gpio %s: REMOVING GPIOCHIP WITH "
					 "GPIOS STILL REQUESTED\n",
			       std::string(label).c_str());
}

GpioState gpio_state(std::string_view chip, unsigned line)
{
	std::lock_guard<std::recursive_mutex> g(gpio_mu);
	const gpio_desc &d = line_or_die(chip, line);

	return {d.requested,
		d.label,
		d.output,
		d.active_low,
		d.raw ^ (d.active_low ? 1 : 0),
		d.raw};
}

std::vector<GpioEvent> gpio_history(std::string_view chip, unsigned line)
{
	std::lock_guard<std::recursive_mutex> g(gpio_mu);

	return line_or_die(chip, line).history;
}

void gpio_set_observer(std::string_view chip, unsigned line,
		       std::function<void(const GpioEvent &)> fn)
{
	std::lock_guard<std::recursive_mutex> g(gpio_mu);

	line_or_die(chip, line).observer = std::move(fn);
}

namespace detail {

void dt_leaks(std::vector<std::string> &out, Counts &c)
{
	std::lock_guard<std::mutex> g(dt_mu);

	for (const auto &n : nodes) {
		if (n->refs <= 0)
			continue;
		// Adds up references and not nodes: two nodes with 1 and 3 held add 4 here but give two
		// lines of text.
		c.dt_node_refs += n->refs;
		out.push_back("device-tree node " + n->full_name + ": " +
			      std::to_string(n->refs) + " reference(s) held");
	}
}

void gpio_leaks(std::vector<std::string> &out, Counts &c)
{
	std::lock_guard<std::recursive_mutex> g(gpio_mu);

	for (const GpioChip &chip : chips) {
		for (const auto &d : chip.lines) {
			if (!d->requested)
				continue;
			c.gpio_requested++;
			out.push_back("GPIO line " + line_name(*d) + " (" +
				      d->label + ") requested");
		}
	}
}

void dt_reset()
{
	std::lock_guard<std::mutex> g(dt_mu);

	nodes.clear();
}

void gpio_reset()
{
	std::lock_guard<std::recursive_mutex> g(gpio_mu);

	chips.clear();
	// Cleared together with the chips: an address left behind would let valid() accept a freed
	// descriptor.
	descs.clear();
}

}  // namespace detail
}  // namespace qnhost

using namespace qnhost;

/* ---- the kernel services ---- */

extern "C" struct device_node *of_find_compatible_node(struct device_node *from,
						       const char *type,
						       const char *compat)
{
	struct device_node *found = nullptr;
	int err;

	// The reference on from is used up even when the search is made to fail, as it is after a real
	// search. of_node_put() locks dt_mu itself, so this has to come before the lock.
	if (detail::should_fail(Service::of_find_compatible_node, &err)) {
		of_node_put(from);
		return nullptr;
	}

	std::lock_guard<std::mutex> g(dt_mu);
	auto it = nodes.begin();

	// The search resumes just after from. If from is not in the tree, the iterator is already at
	// the end and nothing is found.
	if (from) {
		it = std::find_if(nodes.begin(), nodes.end(),
				  [from](const auto &n) {
					  return n.get() == from;
				  });
		if (it != nodes.end())
			++it;
	}
	/* no node here has a device_type, so a type never matches */
	for (; !type && it != nodes.end(); ++it) {
		device_node &n = **it;

		if (n.removed || !compat)
			continue;
		if (std::find(n.compatible.begin(), n.compatible.end(),
			      compat) != n.compatible.end()) {
			// This reference belongs to the caller, who returns it with of_node_put() or by
			// passing the node as from in the next search.
			n.refs++;
			found = &n;
			break;
		}
	}
	/* the search drops the reference on where it started */
	if (from) {
		// Done in place, since of_node_put() would lock dt_mu a second time.
		if (from->refs <= 0)
			detail::violation("of_node_put of " + from->full_name +
					  " below zero references");
		else
			from->refs--;
	}
	return found;
}

extern "C" void of_node_put(struct device_node *node)
{
	if (!node)
		return;

	std::lock_guard<std::mutex> g(dt_mu);

	if (node->refs <= 0) {
		detail::violation("of_node_put of " + node->full_name +
				  " below zero references, by " +
				  detail::where(__builtin_return_address(0)));
		return;
	}
	node->refs--;
}

extern "C" struct gpio_desc *
gpiod_get_from_of_node(const struct device_node *node, const char *propname,
		       int index, enum gpiod_flags dflags, const char *label)
{
	detail::GpioRef ref;
	bool have = false;
	int err;

	if (detail::should_fail(Service::gpiod_get, &err))
		return static_cast<gpio_desc *>(ERR_PTR(err));
	if (!node || !propname)
		return static_cast<gpio_desc *>(ERR_PTR(-EINVAL));
	{
		// The entry is copied into ref so that dt_mu can be released before gpio_mu is taken; the
		// two are not held together.
		std::lock_guard<std::mutex> g(dt_mu);
		int i = 0;

		for (const auto &[name, r] : node->gpios) {
			// i advances only on entries of the right name: with entries reset, led, reset, asking
			// for reset at index 1 takes the third.
			if (name == propname && i++ == index) {
				ref = r;
				have = true;
				break;
			}
		}
	}
	if (!have)
		return static_cast<gpio_desc *>(ERR_PTR(-ENOENT));

	std::lock_guard<std::recursive_mutex> g(gpio_mu);
	gpio_desc *d = find_line(ref.chip, ref.line);

	/* a line whose chip has not registered yet */
	if (!d)
		return static_cast<gpio_desc *>(ERR_PTR(-EPROBE_DEFER));
	if (d->requested)
		return static_cast<gpio_desc *>(ERR_PTR(-EBUSY));
	d->requested = true;
	d->label = label ? label : "?";
	// Must precede drive(), which needs the polarity: an active-low line requested with an initial
	// value of 1 starts at 0 on the wire.
	d->active_low = ref.active_low;
	// Without the direction bit the line is left as it was. A request for an input drives nothing
	// and adds no event to the history.
	if (dflags & GPIOD_FLAGS_BIT_DIR_SET) {
		d->output = dflags & GPIOD_FLAGS_BIT_DIR_OUT;
		if (d->output)
			drive(*d, (dflags & GPIOD_FLAGS_BIT_DIR_VAL) ? 1 : 0);
	}
	return d;
}

extern "C" void gpiod_put(struct gpio_desc *desc)
{
	if (!desc)
		return;

	std::lock_guard<std::recursive_mutex> g(gpio_mu);

	if (IS_ERR(desc) || !descs.count(desc)) {
		detail::violation("gpiod_put of something not a GPIO "
				  "descriptor, by " +
				  detail::where(__builtin_return_address(0)));
		return;
	}
	if (!desc->requested) {
		detail::violation("gpiod_put of GPIO line " + line_name(*desc) +
				  ", which is not requested");
		return;
	}
	// Level, direction and history outlive the request. With the polarity gone, an active-low line
	// last set to 1 shows a logical 0, the same as its raw level.
	desc->requested = false;
	desc->label.clear();
	/* gpiolib forgets the polarity with the request; the level stays */
	desc->active_low = false;
}

namespace {

/*
 * gpiod_set_value() and gpiod_get_value() may be called where sleeping is
 * not allowed, so gpiolib WARNs when the line's controller can sleep (an
 * I2C or SPI expander): such a line takes the _cansleep calls.
 */
void set_line(struct gpio_desc *desc, int value, const char *func,
	      bool cansleep, void *caller)
{
	std::lock_guard<std::recursive_mutex> g(gpio_mu);
	int ret;

	if (!valid(desc, func, &ret))
		return;
	// Comes before the rule checks, so a line on a removed chip gets only the warning and no new
	// event.
	if (desc->chip_gone) {
		detail::kprint(KERN_WARNING "%s: backing chip is gone\n", func);
		return;
	}
	// A broken rule is reported and the level is driven all the same, so a test sees both the
	// report and the effect.
	if (!desc->requested)
		detail::violation(std::string(func) + " on GPIO line " +
				  line_name(*desc) +
				  ", which is not requested, by " +
				  detail::where(caller));
	if (!cansleep && desc->can_sleep)
		detail::violation(std::string(func) + " on GPIO line " +
				  line_name(*desc) +
				  ", whose controller can sleep, by " +
				  detail::where(caller));
	drive(*desc, value);
}

int get_line(const struct gpio_desc *desc, const char *func, bool cansleep,
	     void *caller)
{
	std::lock_guard<std::recursive_mutex> g(gpio_mu);
	int ret;

	// An error pointer comes back as its own error code, a stray pointer as -EINVAL and null as 0.
	if (!valid(desc, func, &ret))
		return ret;
	if (desc->chip_gone) {
		detail::kprint(KERN_WARNING "%s: backing chip is gone\n", func);
		return 0;
	}
	if (!desc->requested)
		detail::violation(std::string(func) + " on GPIO line " +
				  line_name(*desc) + ", which is not requested");
	if (!cansleep && desc->can_sleep)
		detail::violation(std::string(func) + " on GPIO line " +
				  line_name(*desc) +
				  ", whose controller can sleep, by " +
				  detail::where(caller));
	return desc->raw ^ (desc->active_low ? 1 : 0);
}

}  // namespace

extern "C" void gpiod_set_value(struct gpio_desc *desc, int value)
{
	// The return address has to be taken in the wrapper: inside set_line() it would name the
	// wrapper and not the driver.
	set_line(desc, value, "gpiod_set_value", false,
		 __builtin_return_address(0));
}

extern "C" void gpiod_set_value_cansleep(struct gpio_desc *desc, int value)
{
	set_line(desc, value, "gpiod_set_value_cansleep", true,
		 __builtin_return_address(0));
}

extern "C" int gpiod_get_value(const struct gpio_desc *desc)
{
	return get_line(desc, "gpiod_get_value", false,
			__builtin_return_address(0));
}

extern "C" int gpiod_get_value_cansleep(const struct gpio_desc *desc)
{
	return get_line(desc, "gpiod_get_value_cansleep", true,
			__builtin_return_address(0));
}

extern "C" bool qn_gpiod_chip_gone(struct gpio_desc *desc)
{
	std::lock_guard<std::recursive_mutex> g(gpio_mu);
	int ret;

	// A bad pointer gives false, and the && keeps chip_gone from being read through it; valid()
	// still warns or reports.
	return valid(desc, "qn_gpiod_chip_gone", &ret) && desc->chip_gone;
}
