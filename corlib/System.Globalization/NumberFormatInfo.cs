// Number formats: the invariant defaults, or a culture's values filled by the runtime.
using System;
using System.Runtime.InteropServices;

namespace System.Globalization
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed class NumberFormatInfo : ICloneable, IFormatProvider
    {
        static volatile NumberFormatInfo invariant;

        // Filled by the runtime; the order is the runtime's (corlib/LAYOUTS.md).
        bool isReadOnly;
        int currencyDecimalDigits = 2;
        string currencyDecimalSeparator = ".";
        string currencyGroupSeparator = ",";
        int[] currencyGroupSizes = new int[] { 3 };
        int currencyNegativePattern;
        int currencyPositivePattern;
        string currencySymbol = "\u00a4";
        string nanSymbol = "NaN";
        string negativeInfinitySymbol = "-Infinity";
        string negativeSign = "-";
        int numberDecimalDigits = 2;
        string numberDecimalSeparator = ".";
        string numberGroupSeparator = ",";
        int[] numberGroupSizes = new int[] { 3 };
        int numberNegativePattern = 1;
        int percentDecimalDigits = 2;
        string percentDecimalSeparator = ".";
        string percentGroupSeparator = ",";
        int[] percentGroupSizes = new int[] { 3 };
        int percentNegativePattern;
        int percentPositivePattern;
        string percentSymbol = "%";
        string perMilleSymbol = "\u2030";
        string positiveInfinitySymbol = "Infinity";
        string positiveSign = "+";

        public NumberFormatInfo()
        {
        }

        public static NumberFormatInfo InvariantInfo
        {
            get {
                if (invariant == null) {
                    NumberFormatInfo nfi = new NumberFormatInfo();
                    nfi.isReadOnly = true;
                    invariant = nfi;
                }
                return invariant;
            }
        }

        public static NumberFormatInfo CurrentInfo
        {
            get { return CultureInfo.CurrentCulture.NumberFormat; }
        }

        // The current culture's negative sign; when the locale names no culture, without building
        // the culture for it.
        internal static string CurrentNegativeSign
        {
            get { return CultureInfo.CurrentIsInvariant ? "-" : CurrentInfo.NegativeSign; }
        }

        public static NumberFormatInfo GetInstance(IFormatProvider formatProvider)
        {
            if (formatProvider != null) {
                NumberFormatInfo nfi = formatProvider as NumberFormatInfo;
                if (nfi != null)
                    return nfi;
                nfi = formatProvider.GetFormat(typeof(NumberFormatInfo)) as NumberFormatInfo;
                if (nfi != null)
                    return nfi;
            }
            return CurrentInfo;
        }

        public static NumberFormatInfo ReadOnly(NumberFormatInfo nfi)
        {
            if (nfi == null)
                throw new ArgumentNullException("nfi");
            if (nfi.isReadOnly)
                return nfi;
            NumberFormatInfo copy = (NumberFormatInfo)nfi.Clone();
            copy.isReadOnly = true;
            return copy;
        }

        internal void SetReadOnly(bool value)
        {
            isReadOnly = value;
        }

        public object Clone()
        {
            NumberFormatInfo copy = (NumberFormatInfo)MemberwiseClone();
            copy.isReadOnly = false;
            copy.currencyGroupSizes = (int[])currencyGroupSizes.Clone();
            copy.numberGroupSizes = (int[])numberGroupSizes.Clone();
            copy.percentGroupSizes = (int[])percentGroupSizes.Clone();
            return copy;
        }

        public object GetFormat(Type formatType)
        {
            return formatType == typeof(NumberFormatInfo) ? this : null;
        }

        public bool IsReadOnly { get { return isReadOnly; } }

        void CheckWritable()
        {
            if (isReadOnly)
                throw new InvalidOperationException("Instance is read-only.");
        }

        string CheckString(string value, string name)
        {
            CheckWritable();
            if (value == null)
                throw new ArgumentNullException(name);
            return value;
        }

        int CheckDigits(int value, string name)
        {
            CheckWritable();
            if (value < 0 || value > 99)
                throw new ArgumentOutOfRangeException(name, "Valid values are between 0 and 99, inclusive.");
            return value;
        }

        int CheckPattern(int value, int max, string name)
        {
            CheckWritable();
            if (value < 0 || value > max)
                throw new ArgumentOutOfRangeException(name, "Valid values are between 0 and " + max.ToString() + ", inclusive.");
            return value;
        }

        // Every size is 1 to 9 except the last, which may be 0 (no further grouping).
        int[] CheckGroupSizes(int[] value, string name)
        {
            CheckWritable();
            if (value == null)
                throw new ArgumentNullException(name);
            for (int i = 0; i < value.Length; i++) {
                if (value[i] < 0 || value[i] > 9 || (value[i] == 0 && i != value.Length - 1))
                    throw new ArgumentException("Every element in the value array should be between one and nine, except for the last element, which can be zero.", name);
            }
            return (int[])value.Clone();
        }

        public int CurrencyDecimalDigits
        {
            get { return currencyDecimalDigits; }
            set { currencyDecimalDigits = CheckDigits(value, "CurrencyDecimalDigits"); }
        }

        public string CurrencyDecimalSeparator
        {
            get { return currencyDecimalSeparator; }
            set { currencyDecimalSeparator = CheckString(value, "CurrencyDecimalSeparator"); }
        }

        public string CurrencyGroupSeparator
        {
            get { return currencyGroupSeparator; }
            set { currencyGroupSeparator = CheckString(value, "CurrencyGroupSeparator"); }
        }

        public int[] CurrencyGroupSizes
        {
            get { return (int[])currencyGroupSizes.Clone(); }
            set { currencyGroupSizes = CheckGroupSizes(value, "CurrencyGroupSizes"); }
        }

        public int CurrencyNegativePattern
        {
            get { return currencyNegativePattern; }
            set { currencyNegativePattern = CheckPattern(value, 15, "CurrencyNegativePattern"); }
        }

        public int CurrencyPositivePattern
        {
            get { return currencyPositivePattern; }
            set { currencyPositivePattern = CheckPattern(value, 3, "CurrencyPositivePattern"); }
        }

        public string CurrencySymbol
        {
            get { return currencySymbol; }
            set { currencySymbol = CheckString(value, "CurrencySymbol"); }
        }

        public string NaNSymbol
        {
            get { return nanSymbol; }
            set { nanSymbol = CheckString(value, "NaNSymbol"); }
        }

        public string NegativeInfinitySymbol
        {
            get { return negativeInfinitySymbol; }
            set { negativeInfinitySymbol = CheckString(value, "NegativeInfinitySymbol"); }
        }

        public string NegativeSign
        {
            get { return negativeSign; }
            set { negativeSign = CheckString(value, "NegativeSign"); }
        }

        public int NumberDecimalDigits
        {
            get { return numberDecimalDigits; }
            set { numberDecimalDigits = CheckDigits(value, "NumberDecimalDigits"); }
        }

        public string NumberDecimalSeparator
        {
            get { return numberDecimalSeparator; }
            set { numberDecimalSeparator = CheckString(value, "NumberDecimalSeparator"); }
        }

        public string NumberGroupSeparator
        {
            get { return numberGroupSeparator; }
            set { numberGroupSeparator = CheckString(value, "NumberGroupSeparator"); }
        }

        public int[] NumberGroupSizes
        {
            get { return (int[])numberGroupSizes.Clone(); }
            set { numberGroupSizes = CheckGroupSizes(value, "NumberGroupSizes"); }
        }

        public int NumberNegativePattern
        {
            get { return numberNegativePattern; }
            set { numberNegativePattern = CheckPattern(value, 4, "NumberNegativePattern"); }
        }

        public int PercentDecimalDigits
        {
            get { return percentDecimalDigits; }
            set { percentDecimalDigits = CheckDigits(value, "PercentDecimalDigits"); }
        }

        public string PercentDecimalSeparator
        {
            get { return percentDecimalSeparator; }
            set { percentDecimalSeparator = CheckString(value, "PercentDecimalSeparator"); }
        }

        public string PercentGroupSeparator
        {
            get { return percentGroupSeparator; }
            set { percentGroupSeparator = CheckString(value, "PercentGroupSeparator"); }
        }

        public int[] PercentGroupSizes
        {
            get { return (int[])percentGroupSizes.Clone(); }
            set { percentGroupSizes = CheckGroupSizes(value, "PercentGroupSizes"); }
        }

        public int PercentNegativePattern
        {
            get { return percentNegativePattern; }
            set { percentNegativePattern = CheckPattern(value, 2, "PercentNegativePattern"); }
        }

        public int PercentPositivePattern
        {
            get { return percentPositivePattern; }
            set { percentPositivePattern = CheckPattern(value, 2, "PercentPositivePattern"); }
        }

        public string PercentSymbol
        {
            get { return percentSymbol; }
            set { percentSymbol = CheckString(value, "PercentSymbol"); }
        }

        public string PerMilleSymbol
        {
            get { return perMilleSymbol; }
            set { perMilleSymbol = CheckString(value, "PerMilleSymbol"); }
        }

        public string PositiveInfinitySymbol
        {
            get { return positiveInfinitySymbol; }
            set { positiveInfinitySymbol = CheckString(value, "PositiveInfinitySymbol"); }
        }

        public string PositiveSign
        {
            get { return positiveSign; }
            set { positiveSign = CheckString(value, "PositiveSign"); }
        }
    }
}
