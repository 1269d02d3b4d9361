// Runs under the eventlog profiler module; the first argument picks the part, whose events the
// checks compare with what these methods do. Returns 100.
using System;
using System.Runtime.CompilerServices;
using System.Threading;

namespace ProfTest {

class E1 : Exception { }
class E2 : Exception { }
class Box<T> { public T Value; }

static class Exceptions {
	[MethodImpl (MethodImplOptions.NoInlining)]
	static void Thrower () { throw new E1 (); }

	[MethodImpl (MethodImplOptions.NoInlining)]
	static void WithFinally ()
	{
		try { Thrower (); } finally { Program.Count++; }
	}

	// catch in the throwing method
	[MethodImpl (MethodImplOptions.NoInlining)]
	static void CatchHere ()
	{
		try { throw new E1 (); } catch (E1) { Program.Count++; }
	}

	// two frames up, through a finally
	[MethodImpl (MethodImplOptions.NoInlining)]
	static void CatchAbove ()
	{
		try { WithFinally (); } catch (E1) { Program.Count++; }
	}

	static bool No (Exception e) { return false; }
	static bool Yes (Exception e) { return e is E1; }

	// the first filter refuses, the second clause takes it
	[MethodImpl (MethodImplOptions.NoInlining)]
	static void Filters ()
	{
		try {
			Thrower ();
		} catch (E1 e) when (No (e)) {
			Program.Count += 100;
		} catch (E1 e) when (Yes (e)) {
			Program.Count++;
		}
	}

	// clauses 0 (catch E1, passed over), 1 (finally) and 2 (catch E2)
	[MethodImpl (MethodImplOptions.NoInlining)]
	static void Numbered ()
	{
		try {
			try {
				throw new E2 ();
			} catch (E1) {
				Program.Count += 100;
			} finally {
				Program.Count++;
			}
		} catch (E2) {
			Program.Count++;
		}
	}

	// a rethrow is thrown again
	[MethodImpl (MethodImplOptions.NoInlining)]
	static void Rethrow ()
	{
		try {
			try { Thrower (); } catch (E1) { throw; }
		} catch (E1) {
			Program.Count++;
		}
	}

	public static void Run ()
	{
		CatchHere ();
		CatchAbove ();
		Filters ();
		Numbered ();
		Rethrow ();
	}
}

static class Calls {
	[MethodImpl (MethodImplOptions.NoInlining)]
	static int Leaf (int x) { return x + 1; }

	[MethodImpl (MethodImplOptions.NoInlining)]
	static int Middle (int x) { return Leaf (x) + Leaf (x + 1); }

	[MethodImpl (MethodImplOptions.NoInlining)]
	public static int Run () { return Middle (1) + Leaf (0); }
}

static class Cov {
	// called three times, five turns of the loop each
	[MethodImpl (MethodImplOptions.NoInlining)]
	static int Loop (int n)
	{
		int s = 0;
		for (int i = 0; i < n; i++)
			s += i;
		return s;
	}

	public static void Run ()
	{
		for (int i = 0; i < 3; i++)
			Program.Count += Loop (5);
	}
}

static class Threads {
	static void Body () { Program.Count++; }

	static void NamesItself ()
	{
		Thread.CurrentThread.Name = "worker-b";
		Program.Count++;
	}

	public static void Run ()
	{
		var a = new Thread (Body);
		a.Name = "worker-a";
		a.Start ();
		a.Join ();
		var b = new Thread (NamesItself);
		b.Start ();
		b.Join ();
		var done = new ManualResetEvent (false);
		ThreadPool.QueueUserWorkItem (_ => done.Set ());
		done.WaitOne ();
	}
}

static class Program {
	public static int Count;

	static int Main (string [] args)
	{
		string part = args.Length > 0 ? args [0] : "all";
		if (part == "all") {
			// a generic instance and an array class
			Count += new Box<int> { Value = 1 }.Value;
			Count += new E1 [1].Length;
		}
		if (part == "exceptions" || part == "all")
			Exceptions.Run ();
		if (part == "calls" || part == "all")
			Count += Calls.Run ();
		if (part == "coverage" || part == "all")
			Cov.Run ();
		if (part == "threads" || part == "all")
			Threads.Run ();
		return 100;
	}
}

}
