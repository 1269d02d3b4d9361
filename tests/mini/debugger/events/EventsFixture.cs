// What the event matching tests look up: exception types in a hierarchy, and methods and classes
// carrying the debugger attributes the step filters read.
using System;
using System.Diagnostics;

namespace Events
{
    public class BaseError : Exception
    {
    }

    public class DerivedError : BaseError
    {
    }

    public class Plain
    {
        static int counter;

        static Plain()
        {
            counter = 1;
        }

        public static int Run()
        {
            return counter;
        }

        [DebuggerHidden]
        public static int Hidden()
        {
            return 2;
        }

        [DebuggerStepThrough]
        public static int StepThrough()
        {
            return 3;
        }

        [DebuggerNonUserCode]
        public static int NonUser()
        {
            return 4;
        }
    }

    [DebuggerStepThrough]
    public class ThroughClass
    {
        public static int Run()
        {
            return 5;
        }
    }

    [DebuggerNonUserCode]
    public class NonUserClass
    {
        public static int Run()
        {
            return 6;
        }
    }
}
