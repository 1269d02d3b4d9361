// The "no value" markers of reflection: DBNull.Value is the default of a parameter without a
// constant, Missing.Value an argument left out.
namespace System
{
    [Serializable]
    public sealed class DBNull
    {
        public static readonly DBNull Value = new DBNull();

        private DBNull()
        {
        }

        public override string ToString()
        {
            return String.Empty;
        }
    }
}

namespace System.Reflection
{
    [Serializable]
    public sealed class Missing
    {
        public static readonly Missing Value = new Missing();

        internal Missing()
        {
        }
    }
}
