// Calls whose arguments and results cover every kind the call tracer prints. Run with
// --trace=T:Prog,T:Point,M:System.String:PadLeft; "phases DIR" pauses between three marked calls
// until the file DIR/go1, then DIR/go2, exists, so that a test can signal the process in between;
// "throw" throws through a finally and is caught two frames up.
using System;
using System.IO;
using System.Threading;

struct Point
{
	public int X, Y;
	public Point (int x, int y) { X = x; Y = y; }
	public int Sum () { return X + Y; }
}

enum Day { Mon = 1, Tue = 2 }

unsafe class Prog
{
	int id = 7;

	int Id () { return id; }
	Point Mirror (Point p) { return new Point (p.Y, p.X); }

	static bool Not (bool b) { return !b; }
	static char Next (char c) { return (char) (c + 1); }
	static sbyte Neg1 (sbyte v) { return (sbyte) -v; }
	static byte Inc1 (byte v) { return (byte) (v + 1); }
	static short Neg2 (short v) { return (short) -v; }
	static ushort Inc2 (ushort v) { return (ushort) (v + 1); }
	static int Neg4 (int v) { return -v; }
	static uint Inc4 (uint v) { return v + 1; }
	static long Neg8 (long v) { return -v; }
	static ulong Inc8 (ulong v) { return v + 1; }
	static float Half4 (float v) { return v / 2; }
	static double Half8 (double v) { return v / 2; }
	static string Twice (string s) { return s == null ? null : s + s; }
	static object Same (object o) { return o; }
	static Point Swap (Point p) { return new Point (p.Y, p.X); }
	static void Bump (ref int x) { x++; }
	static int Deref (int* p) { return *p; }
	static IntPtr Native (IntPtr p) { return p; }
	static int[] Head (int[] a) { return new int[] { a [0] }; }
	static Type Of (Type t) { return t; }
	static Day Later (Day d) { return d + 1; }
	static object BoxBool () { return true; }
	static object BoxLong () { return 5000000000L; }
	static int Depth (int n) { return n == 0 ? 0 : 1 + Depth (n - 1); }

	static void Mark (int phase) { }

	static void Thrower () { throw new InvalidOperationException ("boom"); }
	static void Middle ()
	{
		try {
			Thrower ();
		} finally {
			Console.WriteLine ("finally ran");
		}
	}
	static void Catcher ()
	{
		try {
			Middle ();
		} catch (InvalidOperationException e) {
			Console.WriteLine ("caught " + e.Message);
		}
	}

	static int Main (string[] args)
	{
		string mode = args.Length > 0 ? args [0] : "calls";
		if (mode == "phases") {
			for (int i = 1; i <= 3; i++) {
				Mark (i);
				Console.WriteLine ("phase " + i);
				while (i < 3 && !File.Exists (Path.Combine (args [1], "go" + i)))
					Thread.Sleep (20);
			}
			return 0;
		}
		if (mode == "throw") {
			Catcher ();
			return 0;
		}

		Prog p = new Prog ();
		p.Id ();
		p.Mirror (new Point (1, 2));
		new Point (3, 4).Sum ();
		"ab".PadLeft (4);
		Not (true);
		Not (false);
		Next ('a');
		Neg1 (-5);
		Inc1 (200);
		Neg2 (-300);
		Inc2 (60000);
		Neg4 (-70000);
		Inc4 (4000000000u);
		Neg8 (-0x123456789AL);
		Inc8 (0xFFFFFFFF0UL);
		Half4 (3.0f);
		Half8 (5.0);
		Twice ("xy");
		Twice (null);
		Twice ("");
		Same (null);
		Same ("str");
		Same (42);
		Same (p);
		Swap (new Point (5, 6));
		int v = 1;
		Bump (ref v);
		Deref (&v);
		Native (new IntPtr (0x1234));
		Head (new int[] { 9, 8 });
		Of (typeof (string));
		Later (Day.Mon);
		BoxBool ();
		BoxLong ();
		Depth (2);
		return 0;
	}
}
