// SPDX-License-Identifier: GPL-2.0-only
//
// The kernel-package resolver of the set-up scripts.  apt's own library
// reads the package records, orders the versions and splits the Depends
// fields; what is left here is what apt does not know: which packages make
// a kernel set, and which set to take when the archive is in the middle of
// an upload.

#include <apt-pkg/cmndline.h>
#include <apt-pkg/configuration.h>
#include <apt-pkg/debversion.h>
#include <apt-pkg/deblistparser.h>
#include <apt-pkg/error.h>
#include <apt-pkg/fileutl.h>
#include <apt-pkg/indexfile.h>
#include <apt-pkg/init.h>
#include <apt-pkg/metaindex.h>
#include <apt-pkg/pkgcache.h>
#include <apt-pkg/pkgsystem.h>
#include <apt-pkg/sourcelist.h>
#include <apt-pkg/tagfile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

// Declared outside the unnamed namespace so that it names the C library's variable; main() walks
// it for the QN_KERNEL_ pins.
extern char **environ;

namespace {

// The synopsis is what a bad command line prints; --help prints it with
// the rest.
constexpr std::string_view kSynopsis =
	R"(kernel-resolve.sh --role host|board [--all] [--index FILE[=LABEL]]...
                  [--cache-index FILE[=LABEL]]... [--unavailable FILE]
                  SERIES...
kernel-resolve.sh --compare VERSION VERSION
)";

constexpr std::string_view kHelp = R"(
Picks, for each kernel series, the newest ABI whose packages are all there
at one version.  The archive's metapackages are only a hint: during a
security upload they name versions that are already gone, and the signed
arm64 images are built days after the headers.

A set is consistent when, at one version V:
  host   linux-headers-ABI-amd64, linux-headers-ABI-common, the kbuild
         package the headers name, and one alternative of every other
         dependency the headers pin to "= V";
  board  linux-headers-ABI-arm64 and linux-image-ABI-arm64 (or, while the
         signed image lags, linux-image-ABI-arm64-unsigned, built from the
         same upload), plus the host's -common and kbuild packages, which
         the arm64 headers build with.  Where the image is split
         (unstable: linux-binary-, linux-modules- and linux-base-ABI-arm64),
         those parts too, listed in parts=.  The kernel's source at V
         (linux-source-SERIES, which the board's bus modules are built
         from) is named in source= when the lists carry it; it does not
         make or break a set, since only that build needs it.

Package records come from --index files (Debian Packages or dpkg status
format, compressed or not; LABEL names where they came from) or, without
--index, from the Packages lists of the machine's apt sources, labelled
SUITE/COMPONENT (QN_APT_OPTS adds apt's -c FILE and -o NAME=VALUE options,
for lists kept apart from the machine's).  --cache-index files describe
what is already complete on this machine: they are used only when the
archive has no consistent set for a series, and say so.

The lists can name packages the mirror does not serve (a security upload
whose arm64 builds never reached it).  --unavailable FILE names packages
that did not download, one "NAME ARCH VERSION [WHY]" a line, as the set-up
scripts record them: a set that needs one is passed over, and when the
newest set is passed over so, a note says which one is taken.

SERIES "newest" stands for the newest series with a consistent set in the
lists (Debian unstable carries one, two during a transition).

QN_KERNEL_<series with _ for .>=ABI (QN_KERNEL_6_12=6.12.122+deb12) pins a
series to one ABI.

Output: one line per series on stdout (every candidate, newest first, with
--all), words of the form key=value:
  series= abi= version= from=archive|cache headers= common= kbuild=
  [image= image_kind=signed|unsigned [parts=P,P...] [source=]] and
  KEY_from=LABEL for each package
What was picked and why goes to stderr.  When a series has no consistent
set, one line on stderr says what is missing and which versions exist, and
the exit status is 1 (after every other series is printed).  --compare
prints -1, 0 or 1 as the first version is older than, the same as or newer
than the second, in Debian's order.
)";

// Status 2 sets a bad command line apart from status 1, which stands for an unreadable input or a
// series without a set.
[[noreturn]] void usage()
{
	std::cerr << kSynopsis;
	std::exit(2);
}

// Apt's queued errors are printed first, so its own reason stands above the line that says what
// was being done.
[[noreturn]] void fail(const std::string &what)
{
	_error->DumpErrors(std::cerr);
	std::cerr << "kernel-resolve: error: " << what << "\n";
	std::exit(1);
}

// Takes begin and end pointers, so the views need no terminating NUL. The result is cut to -1, 0
// or 1 because --compare prints it as it is. In Debian's order 6.12~rc1 is older than 6.12.
int cmp(std::string_view a, std::string_view b)
{
	int r = debVS.DoCmpVersion(a.data(), a.data() + a.size(), b.data(),
				   b.data() + b.size());
	return (r > 0) - (r < 0);
}

bool starts(std::string_view s, std::string_view p)
{
	return s.substr(0, p.size()) == p;
}

bool ends(std::string_view s, std::string_view p)
{
	// The size test must come first: with a suffix longer than s the subtraction would wrap.
	return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

void note(const std::string &s)
{
	std::cerr << "[resolve] " << s << "\n";
}

// One alternative of a dependency.
struct Alt {
	std::string name;
	// Only the fact of an "=" relation is kept, not its version; check() looks the name up at the
	// version of the set it is testing.
	bool pinned;  // "(= VERSION)"
};
using Depends = std::vector<std::vector<Alt>>;

// The outer vector holds what must all be met, the inner one the alternatives of one entry: "a (=
// 1) | b, c" gives {a pinned, b} and {c}. A group is stored only after an alternative went into
// it, so callers may use front() without a test. An empty field gives an empty result.
Depends parse_depends(std::string_view field)
{
	Depends out;
	const char *p = field.data(), *end = field.data() + field.size();
	std::vector<Alt> group;

	while (p != end) {
		std::string name, ver;
		unsigned int op = 0;

		p = debListParser::ParseDepends(p, end, name, ver, op);
		if (p == nullptr) {
			// a field apt cannot read names nothing we could use
			return {};
		}
		// Apt puts the "another alternative follows" flag into the same word as the relation.
		// Without masking it, the first name of "a (= 1) | b" would not count as pinned.
		group.push_back({name, (op & ~pkgCache::Dep::Or) ==
					       pkgCache::Dep::Equals});
		if (!(op & pkgCache::Dep::Or)) {
			out.push_back(std::move(group));
			group.clear();
		}
	}
	if (!group.empty())
		out.push_back(std::move(group));
	return out;
}

enum class Kind { archive, cache };

struct Record {
	std::string label;
	Depends depends;
};

// main() sets role, hdr_arch and pins and loads all records before it resolves anything. resolve()
// then runs check() on one candidate after another; check() leaves its findings in out_, missing_
// and undl_, and emit() prints out_. The next check() clears them, so they must be used before it.
class Resolver {
public:
	std::string role;
	std::string hdr_arch;
	bool all = false;
	std::map<std::string, std::string> pins;

	void add_records(Kind kind, const std::string &file,
			 const std::string &label);
	void add_unavailable(const std::string &file);
	bool resolve_series(const std::string &s);
	bool resolve_newest();

private:
	// (kind, name, arch, version): where it came from and what it needs
	using Key = std::tuple<Kind, std::string, std::string, std::string>;
	// Versions are ordered here as plain strings, not in Debian's order, so code that wants the
	// newest has to compare with cmp(). When two files carry the same key, the file read later
	// supplies the label and the dependencies.
	std::map<Key, Record> records_;
	// (name, arch, version): why it did not download
	std::map<std::tuple<std::string, std::string, std::string>, std::string> unav_;

	// what check() found, and what a set lacks
	std::map<std::string, std::string> out_;
	// An empty missing_ is what makes a set complete. undl_ only explains, and may hold text even
	// for a set that passed.
	std::string missing_, undl_;

	const Record *find(Kind k, const std::string &n, const std::string &a,
			   const std::string &v) const
	{
		auto it = records_.find({k, n, a, v});
		return it == records_.end() ? nullptr : &it->second;
	}
	bool unavailable(const std::string &n, const std::string &a,
			 const std::string &v) const
	{
		return unav_.count({n, a, v}) != 0;
	}
	std::string has(Kind kind, const std::string &name,
			const std::string &arch, const std::string &ver);
	std::string versions_of(Kind kind, const std::string &name) const;
	void miss(Kind kind, const std::string &name, const std::string &ver);
	bool check(Kind kind, const std::string &s, const std::string &abi,
		   const std::string &v);
	void image_parts(Kind kind, const std::string &abi,
			 const std::string &img, const std::string &v);
	void emit(const std::string &s, const std::string &abi,
		  const std::string &v, Kind kind) const;
	std::vector<std::pair<std::string, std::string>>
	candidates(Kind kind, const std::string &s) const;
	void meta_hint(const std::string &s, const std::string &abi) const;
	int resolve(const std::string &s, std::string &why);
};

// The length of the run of digits at the start of S.
size_t digits(std::string_view s)
{
	size_t n = 0;

	while (n < s.size() && s[n] >= '0' && s[n] <= '9')
		n++;
	return n;
}

// The ABI part of a package name for a series: 6.1 -> 6.1.0-59,
// 6.12 -> 6.12.122+deb12; flavours (-cloud, -rt) never match.  What
// follows the series is NUMBER[-NUMBER][+LOWER-CASE, DIGITS AND DOTS].
std::string abi_of(std::string_view name, std::string_view prefix,
		   std::string_view suffix, const std::string &s)
{
	// Prefix and suffix can overlap: linux-headers-amd64 starts with "linux-headers-" and ends
	// with "-amd64" by sharing a dash, yet has 19 characters where the two need 20. Without the
	// size test the length computed below would wrap.
	if (!starts(name, prefix) || !ends(name, suffix) ||
	    name.size() < prefix.size() + suffix.size())
		return "";
	std::string_view abi = name.substr(
		prefix.size(), name.size() - prefix.size() - suffix.size());
	// The dot keeps series 6.1 from taking 6.12.122 as one of its own.
	if (!starts(abi, s + "."))
		return "";
	std::string_view rest = abi.substr(s.size() + 1);
	// For 6.12.122+deb12 in series 6.12 the rest is "122+deb12": the digits go, then the plus
	// sign, and "deb12" passes the character test. For 6.1.0-59 the rest "0-59" is used up by the
	// two numbers.
	size_t n = digits(rest);
	if (n == 0)
		return "";
	rest.remove_prefix(n);
	if (starts(rest, "-")) {
		n = digits(rest.substr(1));
		if (n == 0)
			return "";
		rest.remove_prefix(n + 1);
	}
	if (starts(rest, "+")) {
		rest.remove_prefix(1);
		// A dash is not in the accepted set, so 6.12.122+deb12-cloud is refused here.
		if (rest.empty() ||
		    rest.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz.") !=
			    std::string_view::npos)
			return "";
		rest = {};
	}
	// Anything left over refuses the name: 6.1.0-59-cloud still has "-cloud" at this point.
	return rest.empty() ? std::string(abi) : "";
}

// The packages a kernel set is made of; the resolver keeps no other.
bool wanted(std::string_view name)
{
	// A name that does not match here is never stored, so has() would report it missing. A new
	// kind of package in a set has to be added to this list. The metapackages match too, and
	// meta_hint() needs them.
	for (std::string_view p : {"headers-", "image-", "kbuild-", "base-",
				   "binary-", "modules-", "source-"})
		if (starts(name, "linux-") && starts(name.substr(6), p))
			return true;
	return false;
}

void Resolver::add_records(Kind kind, const std::string &file,
			   const std::string &label)
{
	FileFd fd;

	// The compression is chosen by the file name's extension, so a compressed list must keep its
	// usual ending.
	if (!fd.Open(file, FileFd::ReadOnly, FileFd::Extension))
		fail("cannot read " + file);
	pkgTagFile tags(&fd);
	pkgTagSection sec;

	while (tags.Step(sec)) {
		std::string name = sec.FindS("Package");

		if (!wanted(name))
			continue;
		// dpkg's status file also lists what is removed or half done
		std::string status = sec.FindS("Status");
		// Packages lists have no Status field and pass. In a dpkg status file, any state other
		// than this one is skipped, for example "deinstall ok config-files".
		if (!status.empty() && status != "install ok installed")
			continue;
		// This view points into the section's buffer, which the next Step() may replace;
		// parse_depends() copies the names out before that.
		APT::StringView deps = sec.Find("Depends");
		records_[{kind, name, sec.FindS("Architecture"),
			  sec.FindS("Version")}] = {
			label, parse_depends(std::string_view(deps.data(),
							      deps.size()))};
	}
	// Step() returns false at the end of the file and also on a parse error. Without this test a
	// damaged list would pass for a short one.
	if (_error->PendingError())
		fail("cannot read " + file);
}

void Resolver::add_unavailable(const std::string &file)
{
	// A file that cannot be opened yields no lines and so counts as an empty list.
	std::ifstream in(file);
	std::string line;

	while (std::getline(in, line)) {
		std::istringstream words(line);
		std::string n, a, v, why, w;

		// Blank lines and lines with fewer than three words are skipped. The words after the
		// version are joined with single spaces into the reason, so "NAME arm64 6.12.5-1 404 Not
		// Found" stores "404 Not Found".
		if (!(words >> n >> a >> v))
			continue;
		while (words >> w)
			why += (why.empty() ? "" : " ") + w;
		unav_[{n, a, v}] = why;
	}
}

// The origin label of NAME (or of NAME for every architecture) at VER, or
// "".  An archive package that did not download is not there; undl_ then
// says so.
std::string Resolver::has(Kind kind, const std::string &name,
			  const std::string &arch, const std::string &ver)
{
	// Follows the architecture under which the record was found: the one asked for, or "all" when
	// only that exists.
	std::string a = arch;
	const Record *r = find(kind, name, arch, ver);

	if (r == nullptr) {
		a = "all";
		r = find(kind, name, "all", ver);
	}
	// Failed downloads concern the archive alone; a cache record is accepted as it stands. The
	// label doubles as the answer, so a label must not be empty or the package would read as
	// missing.
	if (r == nullptr || kind != Kind::archive)
		return r == nullptr ? "" : r->label;
	// The lists and the failure file may name different architectures for one package, so a record
	// found under one is also checked against a failure noted under the other.
	if (!unavailable(name, a, ver) && !unavailable(name, "all", ver) &&
	    !(a == "all" && unavailable(name, arch, ver)))
		return r->label;
	// The at() below throws on an unknown key, so a must first be set to the architecture the
	// failure was noted under. A package listed as "all" but noted as amd64 changes a from "all"
	// to "amd64".
	if (!unavailable(name, a, ver))
		a = unavailable(name, "all", ver) ? "all" : arch;
	std::string why = unav_.at({name, a, ver});
	undl_ += (undl_.empty() ? "" : "; ") + name + ":" + a + "=" + ver +
		 " did not download" + (why.empty() ? "" : " (" + why + ")");
	return "";
}

std::string Resolver::versions_of(Kind kind, const std::string &name) const
{
	std::vector<std::string> vs;

	// One version can be stored for several architectures; the search in vs keeps it from being
	// listed twice.
	for (const auto &[k, r] : records_)
		if (std::get<0>(k) == kind && std::get<1>(k) == name &&
		    std::find(vs.begin(), vs.end(), std::get<3>(k)) == vs.end())
			vs.push_back(std::get<3>(k));
	std::sort(vs.begin(), vs.end(),
		  [](const std::string &a, const std::string &b) {
			  return cmp(a, b) > 0;
		  });
	std::string out;
	for (const std::string &v : vs)
		out += (out.empty() ? "" : ", ") + v;
	return out.empty() ? "none" : out;
}

void Resolver::miss(Kind kind, const std::string &name, const std::string &ver)
{
	std::string sep = missing_.empty() ? "" : "; ";

	// The architecture is not compared, so a failure noted for the name and version under any
	// architecture gives the reason. Otherwise the text names what exists, as in
	// "linux-kbuild-6.12 6.12.5-1 (archive has: 6.12.4-1)".
	for (const auto &[k, why] : unav_) {
		if (kind == Kind::archive && std::get<0>(k) == name &&
		    std::get<2>(k) == ver) {
			missing_ += sep + name + " " + ver +
				    " (did not download" +
				    (why.empty() ? "" : ": " + why) + ")";
			return;
		}
	}
	missing_ += sep + name + " " + ver + " (" +
		    (kind == Kind::archive ? "archive" : "cache") +
		    " has: " + versions_of(kind, name) + ")";
}

// Fills out_ and missing_ for the set of ABI at V; true if it is complete.
bool Resolver::check(Kind kind, const std::string &s, const std::string &abi,
		     const std::string &v)
{
	// Every lookup below uses the same v, which is what makes the set consistent. A missing
	// package does not end the check, so missing_ names the others that are lacking as well.
	out_.clear();
	missing_.clear();
	undl_.clear();

	std::string hdr = "linux-headers-" + abi + "-" + hdr_arch;
	out_["headers"] = hdr;
	out_["headers_from"] = has(kind, hdr, hdr_arch, v);
	if (out_["headers_from"].empty())
		miss(kind, hdr, v);
	std::string common = "linux-headers-" + abi + "-common";
	out_["common"] = common;
	out_["common_from"] = has(kind, common, "amd64", v);
	if (out_["common_from"].empty())
		miss(kind, common, v);

	// Without a headers record the dependency list is empty, and the kbuild name falls back to the
	// series, such as linux-kbuild-6.12.
	const Record *h = find(kind, hdr, hdr_arch, v);
	const Depends none;
	const Depends &deps = h ? h->depends : none;
	std::string kb;
	for (const auto &group : deps)
		if (starts(group.front().name, "linux-kbuild-"))
			kb = group.front().name;
	if (kb.empty())
		kb = "linux-kbuild-" + s;
	out_["kbuild"] = kb;
	out_["kbuild_from"] = has(kind, kb, "amd64", v);
	if (out_["kbuild_from"].empty())
		miss(kind, kb, v);

	if (role == "board") {
		std::string img = "linux-image-" + abi + "-arm64";
		std::string o = has(kind, img, "arm64", v);
		out_["image_kind"] = "signed";
		if (o.empty()) {
			// Tried only when the signed image is not available at v. If neither is there, img
			// keeps the signed name and that is the one reported missing.
			o = has(kind, img + "-unsigned", "arm64", v);
			if (!o.empty()) {
				out_["image_kind"] = "unsigned";
				img += "-unsigned";
			}
		}
		if (o.empty())
			miss(kind, img, v);
		out_["image"] = img;
		out_["image_from"] = o;
		// Can still fail the set, by adding a missing part, or turn image_kind to "unsigned".
		if (!o.empty())
			image_parts(kind, abi, img, v);
		// the source, where the lists have it (the cache never does);
		// a source that did not download is not offered again, and
		// says nothing of the set
		std::string undl = undl_;
		o = has(kind, "linux-source-" + s, "all", v);
		undl_ = undl;
		if (!o.empty()) {
			out_["source"] = "linux-source-" + s;
			out_["source_from"] = o;
		}
		// A board set ends here: the other pinned dependencies of the arm64 headers are not
		// examined.
		return missing_.empty();
	}
	// every other "= V" dependency needs one alternative at V
	for (const auto &group : deps) {
		// Groups without an exact version, such as a compiler, do not bear on the set. In a pinned
		// group any alternative present at v will do.
		if (std::none_of(group.begin(), group.end(),
				 [](const Alt &a) { return a.pinned; }))
			continue;
		bool ok = std::any_of(
			group.begin(), group.end(), [&](const Alt &a) {
				return !has(kind, a.name, "amd64", v).empty();
			});
		// A missing common package was already reported above and is not added a second time.
		if (!ok && group.front().name != common)
			miss(kind, group.front().name, v);
	}
	return missing_.empty();
}

// The packages an image of a split kernel (linux-image-ABI-arm64 that only
// depends on linux-binary-, linux-modules- and linux-base-ABI-arm64 at its
// version) is made of, in out_["parts"]; the signed binary's unsigned twin
// stands in for it.
void Resolver::image_parts(Kind kind, const std::string &abi,
			   const std::string &img, const std::string &v)
{
	const Record *r = find(kind, img, "arm64", v);
	const std::string flavour = "-" + abi + "-arm64";

	if (r == nullptr)
		return;
	// An image that is not split has no pinned dependency ending in the flavour, so no group
	// passes the test below and parts= is left out of the output.
	for (const auto &group : r->depends) {
		bool pinned = std::any_of(group.begin(), group.end(),
					  [](const Alt &a) { return a.pinned; });
		bool part = std::any_of(group.begin(), group.end(),
					[&](const Alt &a) {
						return ends(a.name, flavour);
					});
		if (!pinned || !part)
			continue;
		std::string pick;
		for (const Alt &a : group) {
			if (!starts(a.name, "linux-") ||
			    a.name.find(flavour) == std::string::npos)
				continue;
			if (!has(kind, a.name, "arm64", v).empty()) {
				pick = a.name;
				break;
			}
			// The unsigned twin is tried before the group's next alternative:
			// linux-binary-ABI-arm64 becomes linux-binary-unsigned-ABI-arm64. Taking it makes the
			// whole image count as unsigned.
			if (starts(a.name, "linux-binary-")) {
				std::string twin =
					"linux-binary-unsigned-" +
					a.name.substr(strlen("linux-binary-"));
				if (!has(kind, twin, "arm64", v).empty()) {
					pick = twin;
					out_["image_kind"] = "unsigned";
					break;
				}
			}
		}
		if (pick.empty())
			miss(kind, group.front().name, v);
		else
			out_["parts"] += (out_["parts"].empty() ? "" : ",") +
					 pick;
	}
}

void Resolver::emit(const std::string &s, const std::string &abi,
		    const std::string &v, Kind kind) const
{
	static const char *const keys[] = {"headers", "common",	    "kbuild",
					   "image",   "image_kind", "parts",
					   "source"};
	std::string line = "series=" + s + " abi=" + abi + " version=" + v +
			   " from=" +
			   (kind == Kind::archive ? "archive" : "cache");

	// The package names come first and their labels after them, both in the order of keys. Absent
	// or empty entries are skipped, so a host line has no image words and nothing is printed for
	// labels that do not exist, such as image_kind_from.
	for (const char *suffix : {"", "_from"}) {
		for (const char *k : keys) {
			auto it = out_.find(std::string(k) + suffix);
			if (it != out_.end() && !it->second.empty())
				line += " " + it->first + "=" + it->second;
		}
	}
	std::cout << line << "\n";
}

// The (ABI, version) pairs of the series' headers, newest version first.
std::vector<std::pair<std::string, std::string>>
Resolver::candidates(Kind kind, const std::string &s) const
{
	std::vector<std::pair<std::string, std::string>> c;
	auto pin = pins.find(s);

	for (const auto &[k, r] : records_) {
		if (std::get<0>(k) != kind || std::get<2>(k) != hdr_arch)
			continue;
		std::string abi = abi_of(std::get<1>(k), "linux-headers-",
					 "-" + hdr_arch, s);
		// A pin must equal the whole ABI. With a pin set, other ABIs of the series are not even
		// candidates, so there is no falling back to them.
		if (abi.empty() || (pin != pins.end() && pin->second != abi))
			continue;
		// One ABI can appear several times, once for each version the lists carry; check() then
		// tests each pair by itself.
		c.emplace_back(abi, std::get<3>(k));
	}
	std::stable_sort(c.begin(), c.end(), [](const auto &a, const auto &b) {
		return cmp(a.second, b.second) > 0;
	});
	return c;
}

// What a metapackage of the series points at, when it is not what we took.
void Resolver::meta_hint(const std::string &s, const std::string &abi) const
{
	std::vector<std::string> metas;

	if (role == "board") {
		metas.push_back("linux-image-" + s + "-arm64");
		if (s == "6.1")
			metas.push_back("linux-image-arm64");
	} else {
		metas.push_back("linux-headers-" + s + "-amd64");
		if (s == "6.1")
			metas.push_back("linux-headers-amd64");
	}
	for (const std::string &m : metas) {
		const Record *best = nullptr;
		std::string best_ver;

		// The newest archive version of the metapackage is taken, and the first alternative of its
		// first dependency counts as its target.
		for (const auto &[k, r] : records_) {
			if (std::get<0>(k) == Kind::archive &&
			    std::get<1>(k) == m &&
			    (best == nullptr ||
			     cmp(std::get<3>(k), best_ver) > 0)) {
				best = &r;
				best_ver = std::get<3>(k);
			}
		}
		if (best == nullptr)
			continue;
		std::string target = best->depends.empty() ?
					     "" :
					     best->depends.front().front().name;
		// The dashes on both sides make this a whole-ABI match: 6.12.5 is not found in
		// linux-image-6.12.51-arm64.
		if (target.find("-" + abi + "-") == std::string::npos)
			note("kernel " + s + ": the metapackage " + m + " " +
			     best_ver + " points at " + target +
			     ", which is not what is installable; ignored");
	}
}

// Prints the series' line(s); the number printed.  When nothing is
// printed, WHY says why.
int Resolver::resolve(const std::string &s, std::string &why)
{
	int found = 0;
	std::string dl;
	// With --all the archive and the cache may offer the same pair. The archive comes first, so
	// its line is printed and the cache's is dropped.
	std::set<std::pair<std::string, std::string>> emitted;

	why.clear();
	for (Kind kind : {Kind::archive, Kind::cache}) {
		// the cache is the last resort: only when the archive has
		// nothing, or as the tail of --all
		if (kind == Kind::cache && found && !all)
			break;
		for (const auto &[abi, v] : candidates(kind, s)) {
			if (!check(kind, s, abi, v)) {
				// The first failing archive candidate is the newest one, and its reason is kept;
				// older failures do not replace it.
				if (kind == Kind::archive && why.empty())
					why = abi + " " + v + " lacks " +
					      missing_;
				// Remembers the newest candidate that failed with a download problem, as long as
				// nothing has been printed. The note below uses it to say why an older ABI was
				// taken.
				if (kind == Kind::archive && dl.empty() &&
				    !found && !undl_.empty())
					dl = "ABI " + abi + " (" + v +
					     ") is in the lists but " + undl_;
				continue;
			}
			if (!emitted.insert({abi, v}).second)
				continue;
			if (!found && kind == Kind::cache)
				note("kernel " + s + " (" + role +
				     "): the archive has no consistent set now" +
				     (why.empty() ? "" : " (" + why + ")") +
				     "; using the complete set already on this machine: " +
				     abi + " " + v);
			if (!found && kind == Kind::archive) {
				if (!dl.empty())
					note("kernel " + s + " (" + role +
					     "): " + dl +
					     "; falling back to ABI " + abi +
					     " (" + v + ")");
				// Runs before found is raised, so with --all the metapackages are compared with
				// the first archive pick alone.
				meta_hint(s, abi);
			}
			emit(s, abi, v, kind);
			found++;
			// Leaves only the candidate loop; the test at the top of the outer loop then keeps the
			// cache from being searched.
			if (!all)
				break;
		}
	}
	// A filled why means that the archive had a candidate which was incomplete. What follows
	// handles the case of no archive candidate at all.
	if (found || !why.empty())
		return found;
	std::string abis;
	// Pins are ignored here, so that the message for a pinned ABI that is not there shows which
	// ones could be chosen.
	for (const auto &[k, r] : records_) {
		std::string abi = abi_of(std::get<1>(k), "linux-headers-",
					 "-" + hdr_arch, s);
		if (std::get<0>(k) == Kind::archive &&
		    std::get<2>(k) == hdr_arch && !abi.empty())
			abis += " " + abi + "=" + std::get<3>(k);
	}
	auto pin = pins.find(s);
	std::string var = s;
	// Turns the series back into the variable's spelling, 6.12 into 6_12, so the message names
	// QN_KERNEL_6_12.
	std::replace(var.begin(), var.end(), '.', '_');
	why = (pin != pins.end() ?
		       "ABI " + pin->second + " (pinned by QN_KERNEL_" + var +
			       ") is not" :
		       "no linux-headers-" + s + ".*-" + hdr_arch + " is") +
	      " in the archive" + (abis.empty() ? "" : "; it has:" + abis);
	return 0;
}

bool Resolver::resolve_series(const std::string &s)
{
	std::string why;

	if (resolve(s, why))
		return true;
	std::cerr << "[resolve] error: kernel " << s << " (" << role
		  << "): no consistent set: " << why << "\n";
	return false;
}

// The newest series the lists carry headers of that has a set.
bool Resolver::resolve_newest()
{
	// Maps each series to its newest headers version, over archive and cache records alike, so a
	// series known only from the cache can be chosen too.
	std::map<std::string, std::string> best;

	for (const auto &[k, r] : records_) {
		const std::string &name = std::get<1>(k);

		if (std::get<2>(k) != hdr_arch || !starts(name, "linux-headers-"))
			continue;
		// MAJOR.MINOR. begins the ABI
		std::string_view rest =
			std::string_view(name).substr(strlen("linux-headers-"));
		// For 6.12.122+deb12-amd64 major is 1 and minor is 2, the next character is a dot, and the
		// first 1 + 1 + 2 characters give "6.12". The metapackage linux-headers-amd64 has no
		// leading digit and drops out with minor 0.
		size_t major = digits(rest);
		size_t minor = major && rest.substr(major, 1) == "." ?
				       digits(rest.substr(major + 1)) :
				       0;
		if (minor == 0 || rest.substr(major + 1 + minor, 1) != ".")
			continue;
		std::string s(rest.substr(0, major + 1 + minor));
		// Leaves out flavours such as -cloud, which would otherwise bring in a series without
		// plain headers.
		if (abi_of(name, "linux-headers-", "-" + hdr_arch, s).empty())
			continue;
		auto it = best.find(s);
		if (it == best.end() || cmp(std::get<3>(k), it->second) > 0)
			best[s] = std::get<3>(k);
	}
	std::vector<std::string> series;
	for (const auto &[s, v] : best)
		series.push_back(s);
	// The map's string order would put 6.9 after 6.12; comparing the headers' versions puts 6.12
	// first.
	std::stable_sort(series.begin(), series.end(),
			 [&](const auto &a, const auto &b) {
				 return cmp(best[a], best[b]) > 0;
			 });
	std::string whys;
	for (const std::string &s : series) {
		std::string why;
		// Stops at the first series that prints something. The reasons of newer series that failed
		// are shown only if none succeeds.
		if (resolve(s, why))
			return true;
		whys += (whys.empty() ? "" : "; ") + s + ": " + why;
	}
	std::cerr << "[resolve] error: kernel newest (" << role
		  << "): no series has a consistent set"
		  << (whys.empty() ?
			      ": the lists hold no linux-headers-*-" + hdr_arch :
			      " (" + whys + ")")
		  << "\n";
	return false;
}

// FILE[=LABEL]; the label defaults to the file's name.
std::pair<std::string, std::string> file_label(const std::string &arg)
{
	// Splits at the first "=", so a label may contain one but the path may not.
	auto eq = arg.find('=');

	if (eq != std::string::npos)
		return {arg.substr(0, eq), arg.substr(eq + 1)};
	return {arg, flNotDir(arg)};
}

// The Packages lists of the machine's apt sources (with QN_APT_OPTS), as
// apt-get indextargets names them: FILE and SUITE/COMPONENT.
std::vector<std::pair<std::string, std::string>> machine_lists()
{
	// The parser skips the first word as the program's name, so one has to be there before the
	// options.
	std::vector<std::string> words = {"kernel-resolve"};
	// Split at white space without any quoting, so an option's value cannot contain a blank.
	std::istringstream opts(getenv("QN_APT_OPTS") ? getenv("QN_APT_OPTS") :
							"");
	for (std::string w; opts >> w;)
		words.push_back(w);
	std::vector<const char *> argv;
	// These pointers refer to the strings in words, which must not change from here on.
	for (const std::string &w : words)
		argv.push_back(w.c_str());
	argv.push_back(nullptr);

	CommandLine::Args args[] = {
		{'c', "config-file", nullptr, CommandLine::ConfigFile},
		{'o', "option", nullptr, CommandLine::ArbItem},
		{0, nullptr, nullptr, 0},
	};
	CommandLine cmdl(args, _config);
	// The order matters: the configuration files are read first so that the options can override
	// them, and the package system is set up from the result. A word that is not an option is
	// refused through FileSize().
	if (!pkgInitConfig(*_config) ||
	    !cmdl.Parse(argv.size() - 1, argv.data()) || cmdl.FileSize() != 0 ||
	    !pkgInitSystem(*_config, _system))
		fail("bad apt options in QN_APT_OPTS: " + std::string(opts.str()));

	pkgSourceList sources;
	if (!sources.ReadMainList())
		fail("cannot read the apt sources");
	std::vector<std::pair<std::string, std::string>> out;
	for (const metaIndex *m : sources) {
		for (const IndexTarget &t : m->GetIndexTargets()) {
			std::string file =
				t.Option(IndexTarget::EXISTING_FILENAME);
			// Drops other index types, such as Translation files, and lists that are configured
			// but not present on disk, whose file name is empty.
			if (t.Option(IndexTarget::CREATED_BY) != "Packages" ||
			    file.empty())
				continue;
			out.emplace_back(
				file, t.Option(IndexTarget::RELEASE) + "/" +
					      t.Option(IndexTarget::COMPONENT));
		}
	}
	return out;
}

}  // namespace

int main(int argc, char **argv)
{
	Resolver r;
	std::vector<std::string> indexes, caches, series;
	std::string unavailable;

	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		// Advances the loop's i through the reference, so the value is not read again as an
		// argument. A missing value ends the program through usage().
		auto value = [&]() -> std::string {
			if (i + 1 >= argc)
				usage();
			return argv[++i];
		};

		if (a == "--role")
			r.role = value();
		else if (a == "--all")
			r.all = true;
		else if (a == "--index")
			indexes.push_back(value());
		else if (a == "--cache-index")
			caches.push_back(value());
		else if (a == "--unavailable")
			unavailable = value();
		else if (a == "--compare") {
			// Counts --compare itself and two versions, so nothing may follow them. It returns at
			// once and needs neither a role nor a series.
			if (argc - i != 3)
				usage();
			std::cout << cmp(argv[i + 1], argv[i + 2]) << "\n";
			return 0;
		} else if (a == "-h" || a == "--help") {
			std::cout << kSynopsis << kHelp;
			return 0;
		} else if (a.starts_with("-"))
			usage();
		else
			series.push_back(a);
	}
	if ((r.role != "host" && r.role != "board") || series.empty())
		usage();
	r.hdr_arch = r.role == "board" ? "arm64" : "amd64";
	for (char **e = environ; *e; e++) {
		std::string_view kv = *e;
		auto eq = kv.find('=');
		if (eq == std::string_view::npos || !starts(kv, "QN_KERNEL_"))
			continue;
		// QN_KERNEL_6_12=6.12.122+deb12 is stored as pins["6.12"]. An empty value is stored as
		// well and matches no ABI, which leaves that series without a candidate.
		std::string s(kv.substr(strlen("QN_KERNEL_"),
					eq - strlen("QN_KERNEL_")));
		std::replace(s.begin(), s.end(), '_', '.');
		r.pins[s] = kv.substr(eq + 1);
	}

	// The machine's own lists are read only when no --index was given; a --cache-index alone does
	// not replace them.
	if (indexes.empty()) {
		for (const auto &[file, label] : machine_lists())
			r.add_records(Kind::archive, file, label);
	}
	for (const std::string &i : indexes) {
		auto [file, label] = file_label(i);
		r.add_records(Kind::archive, file, label);
	}
	if (!unavailable.empty())
		r.add_unavailable(unavailable);
	for (const std::string &c : caches) {
		auto [file, label] = file_label(c);
		// a cache that is not there yet holds no set
		if (access(file.c_str(), R_OK) == 0)
			r.add_records(Kind::cache, file, label);
	}

	bool ok = true;
	// The call stands to the left of &&, so the remaining series are still resolved and printed
	// after one has failed.
	for (const std::string &s : series)
		ok = (s == "newest" ? r.resolve_newest() : r.resolve_series(s)) &&
		     ok;
	return ok ? 0 : 1;
}
