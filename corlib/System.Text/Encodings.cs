// The process's default encoding, named by the runtime from the C library's character set, and
// the single-byte and UTF-16 encodings it can be.
using System;
using System.Runtime.CompilerServices;

namespace System.Text
{
    public abstract partial class Encoding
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
}
