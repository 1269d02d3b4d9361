// Writes the expected custom-attribute value blobs of the emit tests' case table, encoded by the
// SDK's own blob encoder, as a C# source file the test program is compiled with:
//   AttrBlobs <mscorlib.dll> <ExpectedBlobs.cs>
// Type names in blobs are assembly-qualified with the identity of the given core library.
// Runs on the SDK's runtime.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection.Metadata;
using System.Reflection.Metadata.Ecma335;
using System.Reflection.PortableExecutable;
using System.Security.Cryptography;
using System.Text;

namespace Orva.Tools
{
    internal static class AttrBlobs
    {
        private static string corlibSuffix;

        private static string Qualified(string fullName)
        {
            return fullName + ", " + corlibSuffix;
        }

        private static string Identity(string path)
        {
            using (var stream = File.OpenRead(path))
            using (var pe = new PEReader(stream)) {
                MetadataReader md = pe.GetMetadataReader();
                AssemblyDefinition a = md.GetAssemblyDefinition();
                string token = "null";
                if (!a.PublicKey.IsNil) {
                    byte[] key = md.GetBlobBytes(a.PublicKey);
                    byte[] hash = SHA1.HashData(key);
                    var sb = new StringBuilder();
                    for (int i = hash.Length - 1; i >= hash.Length - 8; i--)
                        sb.Append(hash[i].ToString("x2"));
                    token = sb.ToString();
                }
                string culture = a.Culture.IsNil ? "" : md.GetString(a.Culture);
                return md.GetString(a.Name) + ", Version=" + a.Version + ", Culture="
                    + (culture.Length == 0 ? "neutral" : culture) + ", PublicKeyToken=" + token;
            }
        }

        private delegate void Writer(FixedArgumentsEncoder fixedArgs, CustomAttributeNamedArgumentsEncoder named);

        private static byte[] Blob(Writer w)
        {
            var b = new BlobBuilder();
            new BlobEncoder(b).CustomAttributeSignature(out FixedArgumentsEncoder fixedArgs,
                                                        out CustomAttributeNamedArgumentsEncoder named);
            w(fixedArgs, named);
            return b.ToArray();
        }

        private static int Main(string[] args)
        {
            if (args.Length != 2) {
                Console.Error.WriteLine("usage: AttrBlobs <mscorlib.dll> <ExpectedBlobs.cs>");
                return 2;
            }
            corlibSuffix = Identity(args[0]);
            string targets = Qualified("System.AttributeTargets");
            string longText = new string('x', 300);
            var cases = new List<KeyValuePair<string, byte[]>>();
            // Each case: the attribute constructor and arguments the test program uses with
            // CustomAttributeBuilder, encoded here the same way.
            cases.Add(new KeyValuePair<string, byte[]>("NoArguments", Blob((f, n) => n.Count(0))));
            cases.Add(new KeyValuePair<string, byte[]>("NullString", Blob((f, n) => {
                f.AddArgument().Scalar().Constant(null);
                n.Count(0);
            })));
            cases.Add(new KeyValuePair<string, byte[]>("NullArray", Blob((f, n) => {
                f.AddArgument().Scalar().NullArray();
                n.Count(0);
            })));
            cases.Add(new KeyValuePair<string, byte[]>("NullObject", Blob((f, n) => {
                f.AddArgument().TaggedScalar(out var t, out var v);
                t.String();
                v.Constant(null);
                n.Count(0);
            })));
            cases.Add(new KeyValuePair<string, byte[]>("EnumProperty", Blob((f, n) => {
                n.Count(1).AddArgument(false, out var t, out var name, out var lit);
                t.ScalarType().Enum(targets);
                name.Name("Targets");
                lit.Scalar().Constant((int) AttributeTargets.Class);
            })));
            cases.Add(new KeyValuePair<string, byte[]>("BoxedEnum", Blob((f, n) => {
                f.AddArgument().TaggedScalar(out var t, out var v);
                t.Enum(targets);
                v.Constant((int) AttributeTargets.Method);
                n.Count(0);
            })));
            cases.Add(new KeyValuePair<string, byte[]>("TypeArgument", Blob((f, n) => {
                f.AddArgument().Scalar().SystemType(Qualified("System.String"));
                n.Count(0);
            })));
            cases.Add(new KeyValuePair<string, byte[]>("MixedObjects", Blob((f, n) => {
                LiteralsEncoder items = f.AddArgument().Vector().Count(5);
                items.AddLiteral().TaggedScalar(out var t1, out var v1);
                t1.Int32();
                v1.Constant(7);
                items.AddLiteral().TaggedScalar(out var t2, out var v2);
                t2.String();
                v2.Constant("seven");
                items.AddLiteral().TaggedScalar(out var t3, out var v3);
                t3.SystemType();
                v3.SystemType(Qualified("System.Int64"));
                items.AddLiteral().TaggedScalar(out var t4, out var v4);
                t4.Byte();
                v4.Constant((byte) 200);
                items.AddLiteral().TaggedScalar(out var t5, out var v5);
                t5.String();
                v5.Constant(null);
                n.Count(0);
            })));
            cases.Add(new KeyValuePair<string, byte[]>("NamedField", Blob((f, n) => {
                n.Count(1).AddArgument(true, out var t, out var name, out var lit);
                t.ScalarType().Int32();
                name.Name("Number");
                lit.Scalar().Constant(42);
            })));
            cases.Add(new KeyValuePair<string, byte[]>("LongString", Blob((f, n) => {
                f.AddArgument().Scalar().Constant(longText);
                n.Count(0);
            })));

            var src = new StringBuilder();
            src.Append("// Generated by tests/managed/tools/AttrBlobs.cs from the SDK's blob encoder.\n");
            src.Append("internal static class ExpectedBlobs\n{\n");
            src.Append("    internal static readonly string CorlibSuffix = \"" + corlibSuffix + "\";\n");
            foreach (var c in cases) {
                src.Append("    internal static readonly byte[] " + c.Key + " = new byte[] {");
                for (int i = 0; i < c.Value.Length; i++)
                    src.Append((i % 16 == 0 ? "\n        " : " ") + "0x" + c.Value[i].ToString("X2") + ",");
                src.Append("\n    };\n");
            }
            src.Append("}\n");
            File.WriteAllText(args[1], src.ToString());
            return 0;
        }
    }
}
