// Convert: numeric conversions that round instead of truncating.
namespace System
{
    public static partial class Convert
    {
        // Halves go to the even neighbour; NaN and values that round outside Int32 overflow.
        public static int ToInt32(double value)
        {
            double r = Math.Round(value);
            if (!(r >= -2147483648.0 && r <= 2147483647.0))
                throw new OverflowException("Value was either too large or too small for an Int32.");
            return (int)r;
        }

        public static int ToInt32(float value)
        {
            return ToInt32((double)value);
        }
    }
}
