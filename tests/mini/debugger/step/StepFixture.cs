// Managed code for the step and exception tests: a filter that asks native code what the agent
// recorded of the throw site, and a caller parked in a native call that a step starts from.
using System;
using System.Runtime.CompilerServices;

namespace Step {
	public static class Filters {
		[MethodImpl (MethodImplOptions.InternalCall)]
		static extern bool Probe ();

		[MethodImpl (MethodImplOptions.NoInlining)]
		static void Thrower ()
		{
			throw new InvalidOperationException ("filtered");
		}

		public static int Run ()
		{
			try {
				Thrower ();
			} catch (InvalidOperationException) when (Probe ()) {
				return 1;
			}
			return 0;
		}
	}

	public static class Parked {
		[MethodImpl (MethodImplOptions.InternalCall)]
		static extern void Block ();

		static int n;

		public static int Caller ()
		{
			n = 1;
			Block ();
			n = 2;
			return n;
		}
	}
}
