// The compression stream against Python's zlib and gzip (zpeer.py): round trips both ways, the
// size of every hand-over, the status codes, and flushes that deliver what was written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libtovik/zstream.h"

namespace {

// What a compressing stream handed over, and how.
struct Sink {
	std::string out;
	int calls = 0;
	int largest = 0;
	int fail_call = -1; // the call (0-based) from which the callback fails; -1: never
	bool fail_once = false; // only that call fails
};

int32_t
sink_write (unsigned char *buffer, int32_t count, void *user_data)
{
	Sink *s = (Sink *) user_data;
	int call = s->calls++;
	if (count > s->largest)
		s->largest = count;
	if (s->fail_call >= 0 && (s->fail_once ? call == s->fail_call : call >= s->fail_call))
		return -1;
	s->out.append ((const char *) buffer, count);
	return count;
}

// Compressed input, given in pieces of at most `piece` bytes.
struct Source {
	std::string data;
	size_t pos = 0;
	size_t piece = 4096;
	int calls = 0;
	int32_t asked_other = 0; // a count other than 4096, if one was asked
	int32_t give_extra = 0; // pretend to give this many bytes more than asked
};

int32_t
source_read (unsigned char *buffer, int32_t count, void *user_data)
{
	Source *s = (Source *) user_data;
	s->calls++;
	if (count != 4096)
		s->asked_other = count;
	size_t n = std::min ({ (size_t) count, s->piece, s->data.size () - s->pos });
	memcpy (buffer, s->data.data () + s->pos, n);
	s->pos += n;
	return n ? (int32_t) n + s->give_extra : 0;
}

std::string
read_file (const std::string &path)
{
	std::ifstream in (path, std::ios::binary);
	std::stringstream all;
	all << in.rdbuf ();
	return all.str ();
}

void
write_file (const std::string &path, const std::string &bytes)
{
	std::ofstream (path, std::ios::binary) << bytes;
}

// Incompressible bytes (xorshift), for output that fills buffers quickly.
std::string
noise (size_t n, uint32_t seed)
{
	std::string s (n, '\0');
	for (size_t i = 0; i < n; i++) {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		s [i] = (char) seed;
	}
	return s;
}

// A private folder with Python's data and compressed forms (made once per process) and the
// outputs of the native side that Python checks.
class ZStreamPeer : public ::testing::Test {
protected:
	static void SetUpTestSuite ()
	{
		const char *tmp = getenv ("TMPDIR");
		folder_ = std::string (tmp && *tmp ? tmp : "/tmp") + "/tovik-zstream-XXXXXX";
		ASSERT_NE (mkdtemp (&folder_ [0]), nullptr);
		ASSERT_TRUE (peer ({ "make", folder_ }));
	}
	static void TearDownTestSuite ()
	{
		if (DIR *d = opendir (folder_.c_str ())) {
			while (struct dirent *e = readdir (d))
				if (e->d_name [0] != '.')
					unlink ((folder_ + "/" + e->d_name).c_str ());
			closedir (d);
		}
		rmdir (folder_.c_str ());
	}
	// Runs zpeer.py with the words; true when it exits with 0.
	static bool peer (std::vector<std::string> words)
	{
		std::string script = std::string (getenv ("ORVA_TEST_SOURCE_DIR")) + "/tests/libtovik/zstream/zpeer.py";
		words.insert (words.begin (), { "python3", script });
		std::vector<char *> argv;
		for (std::string &w : words)
			argv.push_back (&w [0]);
		argv.push_back (nullptr);
		pid_t pid = fork ();
		if (pid == 0) {
			execvp ("python3", argv.data ());
			_exit (127);
		}
		int status = 0;
		return pid > 0 && waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
	}
	// Data of `size` bytes (one of the peer's sizes) and Python's compressed form of it.
	static void make (const char *format, size_t size, std::string &raw, std::string &packed)
	{
		std::string base = folder_ + "/" + format + "-" + std::to_string (size);
		raw = read_file (base + ".raw");
		packed = read_file (base + ".packed");
		ASSERT_EQ (raw.size (), size);
	}
	// Queues a check that Python decompresses `packed` to exactly `raw` (with `prefix`: what it
	// holds so far); python_reads runs the queued checks, in one run of the peer.
	void expect_python_reads (const char *format, const std::string &packed, const std::string &raw,
	        const std::string &tag, bool prefix = false)
	{
		std::string packed_path = folder_ + "/" + tag + ".native", raw_path = folder_ + "/" + tag + ".expected";
		write_file (packed_path, packed);
		write_file (raw_path, raw);
		checks_.insert (checks_.end (), { format, packed_path, raw_path, prefix ? "prefix" : "whole" });
	}
	bool python_reads ()
	{
		std::vector<std::string> words = { "check" };
		words.insert (words.end (), checks_.begin (), checks_.end ());
		checks_.clear ();
		return peer (words);
	}
	static std::string folder_;
	std::vector<std::string> checks_;
};
std::string ZStreamPeer::folder_;

// Compresses `raw` in writes of `piece` bytes; the stream's status codes must all be success.
void
compress (bool gzip, const std::string &raw, size_t piece, Sink &sink)
{
	ZStream *z = CreateZStream (1, gzip, sink_write, &sink);
	ASSERT_NE (z, nullptr);
	for (size_t at = 0; at < raw.size (); at += piece) {
		int32_t n = (int32_t) std::min (piece, raw.size () - at);
		ASSERT_EQ (WriteZStream (z, (const unsigned char *) raw.data () + at, n), n) << "at " << at;
	}
	ASSERT_EQ (CloseZStream (z), 0);
}

// Decompresses the source in reads of `length` bytes until a read gives 0.
std::string
decompress (bool gzip, Source &source, int32_t length)
{
	ZStream *z = CreateZStream (0, gzip, source_read, &source);
	EXPECT_NE (z, nullptr);
	std::string out;
	std::vector<unsigned char> buf (length);
	for (int32_t n; (n = ReadZStream (z, buf.data (), length)) != 0;) {
		EXPECT_GT (n, 0) << "status";
		if (n < 0)
			break;
		out.append ((const char *) buf.data (), n);
	}
	EXPECT_EQ (CloseZStream (z), 0);
	return out;
}

TEST_F (ZStreamPeer, RoundTripsBothWays)
{
	for (const char *format : { "gzip", "raw" }) {
		bool gzip = format [0] == 'g';
		for (size_t size : { (size_t) 0, (size_t) 1, (size_t) 1 << 20 }) {
			SCOPED_TRACE (std::string (format) + " of " + std::to_string (size) + " bytes");
			std::string raw, packed;
			make (format, size, raw, packed);

			Sink sink;
			compress (gzip, raw, 3001, sink);
			EXPECT_LE (sink.largest, 4096);
			if (size > 4096) {
				EXPECT_GT (sink.calls, 1);
			}
			expect_python_reads (format, sink.out, raw, std::string (format) + "-" + std::to_string (size));

			Source source;
			source.data = packed;
			source.piece = 1000;
			EXPECT_EQ (decompress (gzip, source, 777), raw);
			EXPECT_EQ (source.asked_other, 0) << "the read callback is offered the whole buffer";
			EXPECT_EQ (source.pos, packed.size ());
		}
	}
	EXPECT_TRUE (python_reads ());
}

TEST_F (ZStreamPeer, FlushDeliversEverythingWrittenSoFar)
{
	for (const char *format : { "gzip", "raw" }) {
		SCOPED_TRACE (format);
		bool gzip = format [0] == 'g';
		std::string raw, packed;
		make (format, 65536, raw, packed);
		// Incompressible data makes one flush produce several buffers.
		std::string data = noise (20000, 5) + raw;
		Sink sink;
		ZStream *z = CreateZStream (1, gzip, sink_write, &sink);
		ASSERT_NE (z, nullptr);
		// Before anything was written, and twice in a row: nothing to do is no failure.
		EXPECT_EQ (Flush (z), 0);
		ASSERT_EQ (WriteZStream (z, (const unsigned char *) data.data (), (int32_t) data.size ()), (int32_t) data.size ());
		EXPECT_EQ (Flush (z), 0);
		EXPECT_EQ (Flush (z), 0);
		EXPECT_LE (sink.largest, 4096);
		expect_python_reads (format, sink.out, data, std::string ("flushed-") + format, true);
		EXPECT_EQ (CloseZStream (z), 0);
		expect_python_reads (format, sink.out, data, std::string ("closed-") + format);

		// A flush alone gives output (a gzip header, an empty block) that the close completes.
		Sink alone;
		z = CreateZStream (1, gzip, sink_write, &alone);
		EXPECT_EQ (Flush (z), 0);
		EXPECT_GT (alone.calls, 0);
		EXPECT_EQ (CloseZStream (z), 0);
		expect_python_reads (format, alone.out, "", std::string ("flush-only-") + format);
	}
	EXPECT_TRUE (python_reads ());
}

TEST (TovikZStream, UnusedStreamsMakeNoCallback)
{
	for (int32_t compress : { 1, 0 })
		for (uint8_t gzip : { 1, 0 }) {
			Sink sink;
			ZStream *z = CreateZStream (compress, gzip, sink_write, &sink);
			ASSERT_NE (z, nullptr);
			EXPECT_EQ (CloseZStream (z), 0);
			EXPECT_EQ (sink.calls, 0) << "compress " << compress << " gzip " << (int) gzip;
		}
}

TEST (TovikZStream, EveryNonZeroModeCompresses)
{
	for (int32_t mode : { 1, -1, 0x100, 0x10000 }) {
		Sink sink;
		ZStream *z = CreateZStream (mode, 0, sink_write, &sink);
		unsigned char buf [4] = { 'a', 'b', 'c', 'd' };
		EXPECT_EQ (ReadZStream (z, buf, 4), -10) << mode;
		EXPECT_EQ (WriteZStream (z, buf, 4), 4) << mode;
		EXPECT_EQ (CloseZStream (z), 0) << mode;
		EXPECT_GT (sink.calls, 0) << mode;
	}
}

TEST (TovikZStream, FailingWriteCallbackGivesIoError)
{
	std::string data = noise (1 << 16, 9);
	const unsigned char *bytes = (const unsigned char *) data.data ();

	// When the transfer buffer fills during a write.
	Sink full;
	full.fail_call = 0;
	ZStream *z = CreateZStream (1, 1, sink_write, &full);
	EXPECT_EQ (WriteZStream (z, bytes, (int32_t) data.size ()), -11);
	EXPECT_EQ (full.calls, 1);
	CloseZStream (z);

	// At a flush.
	Sink flushed;
	flushed.fail_call = 0;
	z = CreateZStream (1, 0, sink_write, &flushed);
	EXPECT_EQ (WriteZStream (z, bytes, 5), 5);
	EXPECT_EQ (flushed.calls, 0) << "a short write stays in the buffer";
	EXPECT_EQ (Flush (z), -11);
	CloseZStream (z);

	// At the close, once, with hand-overs after it that work: the loss is still reported.
	Sink closed;
	closed.fail_call = 0;
	closed.fail_once = true;
	z = CreateZStream (1, 1, sink_write, &closed);
	EXPECT_EQ (WriteZStream (z, bytes, 8192), 8192);
	ASSERT_EQ (closed.calls, 0) << "zlib keeps this much until the close";
	EXPECT_EQ (CloseZStream (z), -11);
	EXPECT_GT (closed.calls, 1);
}

TEST_F (ZStreamPeer, ReadAfterTheEndGivesZeroWithoutCallback)
{
	std::string raw, packed;
	make ("gzip", 100, raw, packed);
	Source source;
	// Bytes after the member are not read as more data.
	source.data = packed + "trailing";
	ZStream *z = CreateZStream (0, 1, source_read, &source);
	unsigned char buf [4096];
	ASSERT_EQ (ReadZStream (z, buf, sizeof buf), 100);
	EXPECT_EQ (std::string ((char *) buf, 100), raw);
	int calls = source.calls;
	EXPECT_EQ (ReadZStream (z, buf, sizeof buf), 0);
	EXPECT_EQ (ReadZStream (z, buf, 1), 0);
	EXPECT_EQ (source.calls, calls);
	EXPECT_EQ (CloseZStream (z), 0);
}

TEST (TovikZStream, DamagedInputGivesZlibsError)
{
	struct Case {
		const char *what;
		uint8_t gzip;
		std::string data;
		int32_t give_extra;
		int32_t status;
	} cases [] = {
		{ "raw block of the reserved type", 0, "\xff\xff\xff\xff", 0, -3 },
		{ "no gzip header", 1, "plain text, not gzip", 0, -3 },
		{ "callback claims more than the buffer holds", 0, "\x03", 5000, -11 },
	};
	for (const Case &c : cases) {
		Source source;
		source.data = c.data;
		source.give_extra = c.give_extra;
		ZStream *z = CreateZStream (0, c.gzip, source_read, &source);
		unsigned char buf [64];
		EXPECT_EQ (ReadZStream (z, buf, sizeof buf), c.status) << c.what;
		EXPECT_EQ (CloseZStream (z), 0) << c.what;
	}
}

TEST (TovikZStream, BadArgumentsAndTheWrongDirectionGiveMinus10)
{
	Sink sink;
	Source source;
	EXPECT_EQ (CreateZStream (1, 1, nullptr, &sink), nullptr);
	ZStream *out = CreateZStream (1, 1, sink_write, &sink);
	ZStream *in = CreateZStream (0, 1, source_read, &source);
	unsigned char buf [16] = { 0 };
	struct Case {
		const char *what;
		int32_t status;
	} cases [] = {
		{ "read from null", ReadZStream (nullptr, buf, 1) },
		{ "read into null", ReadZStream (in, nullptr, 1) },
		{ "read a negative length", ReadZStream (in, buf, -1) },
		{ "read from a compressing stream", ReadZStream (out, buf, 1) },
		{ "write to null", WriteZStream (nullptr, buf, 1) },
		{ "write from null", WriteZStream (out, nullptr, 1) },
		{ "write a negative length", WriteZStream (out, buf, -1) },
		{ "write to a decompressing stream", WriteZStream (in, buf, 1) },
		{ "flush null", Flush (nullptr) },
		{ "close null", CloseZStream (nullptr) },
	};
	for (const Case &c : cases)
		EXPECT_EQ (c.status, -10) << c.what;
	EXPECT_EQ (sink.calls + source.calls, 0);
	// Refusals leave the streams usable.
	EXPECT_EQ (WriteZStream (out, (const unsigned char *) "x", 1), 1);
	EXPECT_EQ (CloseZStream (out), 0);
	EXPECT_EQ (CloseZStream (in), 0);
}

} // namespace
