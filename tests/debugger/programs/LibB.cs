// The second library of Events.exe: it also throws an exception and catches it itself.
using System;

namespace EventsLibB
{
    public static class B
    {
        public static int Touch() { return 2; }

        public static int CatchInside()
        {
            try {
                throw new FormatException("inside");
            } catch (FormatException) {
                return 3;
            }
        }
    }
}
