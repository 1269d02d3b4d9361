// Encodings: the process's default encoding, named by the runtime from the C library's
// character set, and the UTF-8, single-byte and UTF-16 encodings it can be.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Text
{
    [Serializable]
    public abstract class Encoding
    {
        // The runtime's codes for the character set of the process.
        const int CodeAscii = 1, CodeUtf7 = 2, CodeUtf8 = 3, CodeUtf16 = 4, CodeUtf16BigEndian = 5, CodeLatin1 = 6;
        const int NameIsUtf8 = 0x10000000;

        static volatile Encoding default_encoding, ascii, unicode, big_endian_unicode;

        public static Encoding ASCII
        {
            get {
                if (ascii == null)
                    ascii = new ASCIIEncoding();
                return ascii;
            }
        }

        public static Encoding Unicode
        {
            get {
                if (unicode == null)
                    unicode = new UnicodeEncoding(false);
                return unicode;
            }
        }

        public static Encoding BigEndianUnicode
        {
            get {
                if (big_endian_unicode == null)
                    big_endian_unicode = new UnicodeEncoding(true);
                return big_endian_unicode;
            }
        }

        // The encoding of the C library's character set. A set the runtime does not know (UTF-7
        // among them, which nothing here encodes) falls back to UTF-8, which loses no text.
        public static Encoding Default
        {
            get {
                if (default_encoding == null) {
                    int code = 1;
                    InternalCodePage(ref code);
                    Encoding e;
                    switch (code == -1 ? -1 : code & ~NameIsUtf8) {
                    case CodeAscii: e = ASCII; break;
                    case CodeUtf16: e = Unicode; break;
                    case CodeUtf16BigEndian: e = BigEndianUnicode; break;
                    case CodeLatin1: e = new Latin1Encoding(); break;
                    default: e = UTF8; break;
                    }
                    default_encoding = e;
                }
                return default_encoding;
            }
        }

        internal static void CheckArrayRange(int arrayLength, int index, int count, string name)
        {
            if (index < 0 || count < 0 || index > arrayLength - count)
                throw new ArgumentOutOfRangeException(name);
        }

        // The character set's name when the runtime has no code for it, else null; code is -1 or
        // a code, with bit 28 when the name says UTF-8.
        [MethodImpl(MethodImplOptions.InternalCall)]
        extern static string InternalCodePage(ref int code);

        private static Encoding utf8;

        protected Encoding()
        {
        }

        public static Encoding UTF8
        {
            get {
                if (utf8 == null)
                    utf8 = new UTF8Encoding();
                return utf8;
            }
        }

        public abstract int GetByteCount(char[] chars, int index, int count);

        public abstract int GetBytes(char[] chars, int charIndex, int charCount, byte[] bytes, int byteIndex);

        public abstract int GetCharCount(byte[] bytes, int index, int count);

        public abstract int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars, int charIndex);

        public virtual byte[] GetBytes(string s)
        {
            if (s == null)
                throw new ArgumentNullException("s");
            char[] chars = s.ToCharArray();
            byte[] bytes = new byte[GetByteCount(chars, 0, chars.Length)];
            GetBytes(chars, 0, chars.Length, bytes, 0);
            return bytes;
        }

        public virtual string GetString(byte[] bytes)
        {
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            return GetString(bytes, 0, bytes.Length);
        }

        public virtual string GetString(byte[] bytes, int index, int count)
        {
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            if (index < 0 || count < 0 || index > bytes.Length - count)
                throw new ArgumentOutOfRangeException("index");
            char[] chars = new char[GetCharCount(bytes, index, count)];
            int n = GetChars(bytes, index, count, chars, 0);
            return new string(chars, 0, n);
        }
    }

    // One byte per character: characters above the limit become '?', bytes above it U+FFFD
    // (ASCII) or the character of the same number (Latin-1).
    [Serializable]
    public class ASCIIEncoding : Encoding
    {
        readonly int limit;

        public ASCIIEncoding() : this(0x7f)
        {
        }

        internal ASCIIEncoding(int limit)
        {
            this.limit = limit;
        }

        public override int GetByteCount(char[] chars, int index, int count)
        {
            if (chars == null)
                throw new ArgumentNullException("chars");
            CheckArrayRange(chars.Length, index, count, "index");
            return count;
        }

        public override int GetBytes(char[] chars, int charIndex, int charCount, byte[] bytes, int byteIndex)
        {
            if (chars == null)
                throw new ArgumentNullException("chars");
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            CheckArrayRange(chars.Length, charIndex, charCount, "charIndex");
            CheckArrayRange(bytes.Length, byteIndex, charCount, "byteIndex");
            for (int i = 0; i < charCount; i++) {
                char c = chars[charIndex + i];
                bytes[byteIndex + i] = c <= limit ? (byte)c : (byte)'?';
            }
            return charCount;
        }

        public override int GetCharCount(byte[] bytes, int index, int count)
        {
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            CheckArrayRange(bytes.Length, index, count, "index");
            return count;
        }

        public override int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars, int charIndex)
        {
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            if (chars == null)
                throw new ArgumentNullException("chars");
            CheckArrayRange(bytes.Length, byteIndex, byteCount, "byteIndex");
            CheckArrayRange(chars.Length, charIndex, byteCount, "charIndex");
            for (int i = 0; i < byteCount; i++) {
                byte b = bytes[byteIndex + i];
                chars[charIndex + i] = b <= limit ? (char)b : '\ufffd';
            }
            return byteCount;
        }
    }

    [Serializable]
    internal class Latin1Encoding : ASCIIEncoding
    {
        public Latin1Encoding() : base(0xff)
        {
        }
    }

    // UTF-16 without a byte-order mark; an odd last byte is dropped.
    [Serializable]
    public class UnicodeEncoding : Encoding
    {
        readonly bool bigEndian;

        public UnicodeEncoding() : this(false)
        {
        }

        public UnicodeEncoding(bool bigEndian)
        {
            this.bigEndian = bigEndian;
        }

        public override int GetByteCount(char[] chars, int index, int count)
        {
            if (chars == null)
                throw new ArgumentNullException("chars");
            CheckArrayRange(chars.Length, index, count, "index");
            return count * 2;
        }

        public override int GetBytes(char[] chars, int charIndex, int charCount, byte[] bytes, int byteIndex)
        {
            if (chars == null)
                throw new ArgumentNullException("chars");
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            CheckArrayRange(chars.Length, charIndex, charCount, "charIndex");
            if (byteIndex < 0 || byteIndex > bytes.Length || bytes.Length - byteIndex < charCount * 2)
                throw new ArgumentOutOfRangeException("byteIndex");
            for (int i = 0; i < charCount; i++) {
                char c = chars[charIndex + i];
                bytes[byteIndex + 2 * i] = (byte)(bigEndian ? c >> 8 : c);
                bytes[byteIndex + 2 * i + 1] = (byte)(bigEndian ? c : c >> 8);
            }
            return charCount * 2;
        }

        public override int GetCharCount(byte[] bytes, int index, int count)
        {
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            CheckArrayRange(bytes.Length, index, count, "index");
            return count / 2;
        }

        public override int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars, int charIndex)
        {
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            if (chars == null)
                throw new ArgumentNullException("chars");
            CheckArrayRange(bytes.Length, byteIndex, byteCount, "byteIndex");
            int n = byteCount / 2;
            CheckArrayRange(chars.Length, charIndex, n, "charIndex");
            for (int i = 0; i < n; i++) {
                int hi = bytes[byteIndex + 2 * i + (bigEndian ? 0 : 1)];
                int lo = bytes[byteIndex + 2 * i + (bigEndian ? 1 : 0)];
                chars[charIndex + i] = (char)((hi << 8) | lo);
            }
            return n;
        }
    }

    // UTF-8 without a byte-order mark. Unpaired surrogates and malformed input become U+FFFD.
    [Serializable]
    public class UTF8Encoding : Encoding
    {
        public UTF8Encoding()
        {
        }

        private static void CheckRange(int arrayLength, int index, int count)
        {
            if (index < 0 || count < 0 || index > arrayLength - count)
                throw new ArgumentOutOfRangeException("index");
        }

        // Counts the bytes when `bytes` is null, writes them otherwise.
        private static int Encode(char[] chars, int index, int count, byte[] bytes, int byteIndex)
        {
            int pos = byteIndex;
            int end = index + count;
            for (int i = index; i < end; i++) {
                int c = chars[i];
                if (c >= 0xD800 && c <= 0xDBFF && i + 1 < end && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
                    i++;
                } else if (c >= 0xD800 && c <= 0xDFFF) {
                    c = 0xFFFD;
                }
                if (c < 0x80) {
                    if (bytes != null)
                        bytes[pos] = (byte)c;
                    pos += 1;
                } else if (c < 0x800) {
                    if (bytes != null) {
                        bytes[pos] = (byte)(0xC0 | (c >> 6));
                        bytes[pos + 1] = (byte)(0x80 | (c & 0x3F));
                    }
                    pos += 2;
                } else if (c < 0x10000) {
                    if (bytes != null) {
                        bytes[pos] = (byte)(0xE0 | (c >> 12));
                        bytes[pos + 1] = (byte)(0x80 | ((c >> 6) & 0x3F));
                        bytes[pos + 2] = (byte)(0x80 | (c & 0x3F));
                    }
                    pos += 3;
                } else {
                    if (bytes != null) {
                        bytes[pos] = (byte)(0xF0 | (c >> 18));
                        bytes[pos + 1] = (byte)(0x80 | ((c >> 12) & 0x3F));
                        bytes[pos + 2] = (byte)(0x80 | ((c >> 6) & 0x3F));
                        bytes[pos + 3] = (byte)(0x80 | (c & 0x3F));
                    }
                    pos += 4;
                }
            }
            return pos - byteIndex;
        }

        private static int Decode(byte[] bytes, int index, int count, char[] chars, int charIndex)
        {
            int pos = charIndex;
            int end = index + count;
            int i = index;
            while (i < end) {
                int b = bytes[i];
                int need;
                int c;
                int min;
                if (b < 0x80) {
                    need = 0; c = b; min = 0;
                } else if ((b & 0xE0) == 0xC0) {
                    need = 1; c = b & 0x1F; min = 0x80;
                } else if ((b & 0xF0) == 0xE0) {
                    need = 2; c = b & 0x0F; min = 0x800;
                } else if ((b & 0xF8) == 0xF0) {
                    need = 3; c = b & 0x07; min = 0x10000;
                } else {
                    need = -1; c = 0xFFFD; min = 0;
                }
                i++;
                if (need > 0) {
                    int k = 0;
                    while (k < need && i < end && (bytes[i] & 0xC0) == 0x80) {
                        c = (c << 6) | (bytes[i] & 0x3F);
                        i++;
                        k++;
                    }
                    if (k < need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                        c = 0xFFFD;
                } else if (need < 0) {
                    c = 0xFFFD;
                }
                if (c >= 0x10000) {
                    if (chars != null) {
                        chars[pos] = (char)(0xD800 + ((c - 0x10000) >> 10));
                        chars[pos + 1] = (char)(0xDC00 + ((c - 0x10000) & 0x3FF));
                    }
                    pos += 2;
                } else {
                    if (chars != null)
                        chars[pos] = (char)c;
                    pos += 1;
                }
            }
            return pos - charIndex;
        }

        public override int GetByteCount(char[] chars, int index, int count)
        {
            if (chars == null)
                throw new ArgumentNullException("chars");
            CheckRange(chars.Length, index, count);
            return Encode(chars, index, count, null, 0);
        }

        public override int GetBytes(char[] chars, int charIndex, int charCount, byte[] bytes, int byteIndex)
        {
            if (chars == null)
                throw new ArgumentNullException("chars");
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            CheckRange(chars.Length, charIndex, charCount);
            int needed = Encode(chars, charIndex, charCount, null, 0);
            if (byteIndex < 0 || byteIndex > bytes.Length - needed)
                throw new ArgumentException("Insufficient space in the output array.", "bytes");
            return Encode(chars, charIndex, charCount, bytes, byteIndex);
        }

        public override int GetCharCount(byte[] bytes, int index, int count)
        {
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            CheckRange(bytes.Length, index, count);
            return Decode(bytes, index, count, null, 0);
        }

        public override int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars, int charIndex)
        {
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            if (chars == null)
                throw new ArgumentNullException("chars");
            CheckRange(bytes.Length, byteIndex, byteCount);
            int needed = Decode(bytes, byteIndex, byteCount, null, 0);
            if (charIndex < 0 || charIndex > chars.Length - needed)
                throw new ArgumentException("Insufficient space in the output array.", "chars");
            return Decode(bytes, byteIndex, byteCount, chars, charIndex);
        }
    }
}
