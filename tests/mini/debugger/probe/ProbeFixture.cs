// The value probe's objects: one field of every kind the agent writes and reads, and a check
// that prints each field that differs between the object and its copy through the codec.
using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Threading;

namespace Probe {
	// Not int-sized: a boxed int is then the only one-field struct of an int in the "all" case.
	public enum Color : short { Red, Green = 5, Blue }

	public struct Pair {
		public string a;
		public string b;
	}

	public struct Inner {
		public int x;
		public double y;
	}

	public struct Outer {
		public Inner inner;
		public long z;
	}

	public struct SelfRef {
		public object self;
		public int n;
	}

	public unsafe class All {
		public bool f_bool;
		public char f_char;
		public sbyte f_sbyte;
		public byte f_byte;
		public short f_short;
		public ushort f_ushort;
		public int f_int;
		public uint f_uint;
		public long f_long;
		public ulong f_ulong;
		public float f_float;
		public double f_double;
		public IntPtr f_intptr;
		public UIntPtr f_uintptr;
		public int* f_ptr;
		public string f_string;
		public object f_obj_string;
		public object f_obj_list;
		public object f_obj_boxed;
		public object[] f_objarr;
		public int[] f_intarr;
		public Pair f_pair;
		public Color f_enum;
		public int? f_nullable_with;
		public int? f_nullable_without;
		public Outer f_outer;
		public string f_null_string;
		public object f_null_obj;
	}

	public class SelfRefCase {
		public object box;
		public int tail;
	}

	public class NullableCase {
		public int? with_value;
		public int? without_value;
	}

	public class StringsCase {
		public Pair first;
		public Pair second;
		public string loose;
	}

	public static class Cases {
		static int Fail (string field)
		{
			Console.WriteLine (field);
			return 1;
		}

		static unsafe object MakeAll ()
		{
			All a = new All ();
			a.f_bool = true;
			a.f_char = '\u00e9';
			a.f_sbyte = -5;
			a.f_byte = 250;
			a.f_short = -30000;
			a.f_ushort = 65000;
			a.f_int = -123456789;
			a.f_uint = 4000000000u;
			a.f_long = -1234567890123456789L;
			a.f_ulong = 18000000000000000000UL;
			a.f_float = 1.5f;
			a.f_double = -2.25e100;
			a.f_intptr = new IntPtr (-2);
			a.f_uintptr = new UIntPtr (0xfffffff0u);
			a.f_ptr = (int*) 0x12345678;
			a.f_string = "h\u00e9llo";
			a.f_obj_string = "in an object slot";
			List<int> l = new List<int> ();
			l.Add (1);
			a.f_obj_list = l;
			a.f_obj_boxed = 42;
			a.f_objarr = new object [] { "x", 1 };
			a.f_intarr = new int [] { 1, 2, 3 };
			a.f_pair.a = "left";
			a.f_pair.b = "right";
			a.f_enum = Color.Green;
			a.f_nullable_with = 7;
			a.f_nullable_without = null;
			a.f_outer.inner.x = 9;
			a.f_outer.inner.y = 0.5;
			a.f_outer.z = long.MinValue;
			return a;
		}

		public static object Make (string name)
		{
			switch (name) {
			case "all":
				return MakeAll ();
			case "selfref": {
				SelfRefCase s = new SelfRefCase ();
				SelfRef v = new SelfRef ();
				v.n = 3;
				object box = v;
				// The box's own field holds the box.
				Unsafe_SetSelf (box);
				s.box = box;
				s.tail = 11;
				return s;
			}
			case "nullable": {
				NullableCase n = new NullableCase ();
				n.with_value = -8;
				return n;
			}
			case "strings": {
				StringsCase c = new StringsCase ();
				c.first.a = "one";
				c.first.b = "two";
				c.second.a = "three";
				c.second.b = null;
				c.loose = "four";
				return c;
			}
			default:
				return null;
			}
		}

		static void Unsafe_SetSelf (object box)
		{
			SelfRefHolder.Set (box);
		}

		static bool SameInt (object a, object b)
		{
			if (a == null || b == null)
				return a == b;
			return a is int && b is int && (int) a == (int) b;
		}

		static unsafe int CheckAll (All e, All a)
		{
			int bad = 0;
			if (e.f_bool != a.f_bool) bad += Fail ("f_bool");
			if (e.f_char != a.f_char) bad += Fail ("f_char");
			if (e.f_sbyte != a.f_sbyte) bad += Fail ("f_sbyte");
			if (e.f_byte != a.f_byte) bad += Fail ("f_byte");
			if (e.f_short != a.f_short) bad += Fail ("f_short");
			if (e.f_ushort != a.f_ushort) bad += Fail ("f_ushort");
			if (e.f_int != a.f_int) bad += Fail ("f_int");
			if (e.f_uint != a.f_uint) bad += Fail ("f_uint");
			if (e.f_long != a.f_long) bad += Fail ("f_long");
			if (e.f_ulong != a.f_ulong) bad += Fail ("f_ulong");
			if (e.f_float != a.f_float) bad += Fail ("f_float");
			if (e.f_double != a.f_double) bad += Fail ("f_double");
			if (e.f_intptr != a.f_intptr) bad += Fail ("f_intptr");
			if (e.f_uintptr != a.f_uintptr) bad += Fail ("f_uintptr");
			if (e.f_ptr != a.f_ptr) bad += Fail ("f_ptr");
			if ((object) e.f_string != (object) a.f_string) bad += Fail ("f_string");
			if (e.f_obj_string != a.f_obj_string) bad += Fail ("f_obj_string");
			if (e.f_obj_list != a.f_obj_list) bad += Fail ("f_obj_list");
			if (!SameInt (e.f_obj_boxed, a.f_obj_boxed)) bad += Fail ("f_obj_boxed");
			if (e.f_objarr != a.f_objarr) bad += Fail ("f_objarr");
			if (e.f_intarr != a.f_intarr) bad += Fail ("f_intarr");
			if ((object) e.f_pair.a != (object) a.f_pair.a || (object) e.f_pair.b != (object) a.f_pair.b) bad += Fail ("f_pair");
			if (e.f_enum != a.f_enum) bad += Fail ("f_enum");
			if (e.f_nullable_with != a.f_nullable_with) bad += Fail ("f_nullable_with");
			if (e.f_nullable_without.HasValue != a.f_nullable_without.HasValue) bad += Fail ("f_nullable_without");
			if (e.f_outer.inner.x != a.f_outer.inner.x || e.f_outer.inner.y != a.f_outer.inner.y || e.f_outer.z != a.f_outer.z) bad += Fail ("f_outer");
			if (a.f_null_string != null) bad += Fail ("f_null_string");
			if (a.f_null_obj != null) bad += Fail ("f_null_obj");
			return bad;
		}

		public static bool Check (string name, object expected, object actual)
		{
			int bad = 0;
			switch (name) {
			case "all":
				bad = CheckAll ((All) expected, (All) actual);
				break;
			case "selfref": {
				SelfRefCase e = (SelfRefCase) expected, a = (SelfRefCase) actual;
				if (e.tail != a.tail) bad += Fail ("tail");
				if (!(a.box is SelfRef) || ((SelfRef) a.box).n != ((SelfRef) e.box).n) bad += Fail ("box");
				break;
			}
			case "nullable": {
				NullableCase e = (NullableCase) expected, a = (NullableCase) actual;
				if (e.with_value != a.with_value) bad += Fail ("with_value");
				if (a.without_value.HasValue) bad += Fail ("without_value");
				break;
			}
			case "strings": {
				StringsCase e = (StringsCase) expected, a = (StringsCase) actual;
				if (e.first.a != a.first.a || e.first.b != a.first.b) bad += Fail ("first");
				if (e.second.a != a.second.a || e.second.b != a.second.b) bad += Fail ("second");
				if (e.loose != a.loose) bad += Fail ("loose");
				break;
			}
			default:
				return false;
			}
			return bad == 0;
		}
	}

	// Sets a boxed SelfRef's object field to the box itself, which C# cannot write through a box:
	// an internal call the probe registers.
	public static class SelfRefHolder {
		[MethodImpl (MethodImplOptions.InternalCall)]
		public static extern void Set (object box);
	}

	// For the agent's native tests: a managed frame under a native call that blocks.
	public static class Native {
		[MethodImpl (MethodImplOptions.InternalCall)]
		public static extern void Block ();

		[MethodImpl (MethodImplOptions.NoInlining)]
		public static void CallerOfBlock ()
		{
			Block ();
		}
	}
}
