// Prints what a portable PDB says of an image's methods in the text kdxdump prints from the
// runtime's reader over the image's ".kdx": documents used by line rows (sorted by name, with
// language GUID and the MD5 of the file when readable), then per method with sequence points or
// locals its rows, scopes and locals.
//
//   dotnet PdbDump.dll <image> [<pdb>]     (without <pdb>: the PDB embedded in the image)
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection.Metadata;
using System.Reflection.Metadata.Ecma335;
using System.Reflection.PortableExecutable;
using System.Security.Cryptography;
using System.Text;

static class PdbDump
{
	static string Hex (byte[] b) => string.Concat (b.Select (x => x.ToString ("x2")));

	static int Main (string[] args)
	{
		using var pe = new PEReader (File.OpenRead (args [0]));
		MetadataReader image = pe.GetMetadataReader ();
		using MetadataReaderProvider provider = args.Length > 1
		        ? MetadataReaderProvider.FromPortablePdbStream (File.OpenRead (args [1]))
		        : pe.ReadEmbeddedPortablePdbDebugDirectoryData (pe.ReadDebugDirectory ().First (
		                  e => e.Type == DebugDirectoryEntryType.EmbeddedPortablePdb));
		MetadataReader pdb = provider.GetMetadataReader ();

		var text = new StringBuilder ();
		var documents = new SortedDictionary<string, string> (StringComparer.Ordinal);
		foreach (MethodDefinitionHandle def in image.MethodDefinitions) {
			MethodDebugInformation info = pdb.GetMethodDebugInformation (def);
			var points = info.GetSequencePoints ().ToList ();
			var scopes = pdb.GetLocalScopes (def).Select (h => pdb.GetLocalScope (h)).ToList ();
			var locals = new List<(LocalVariable local, int scope)> ();
			for (int s = 0; s < scopes.Count; s++)
				foreach (LocalVariableHandle h in scopes [s].GetLocalVariables ()) {
					LocalVariable v = pdb.GetLocalVariable (h);
					if ((v.Attributes & LocalVariableAttributes.DebuggerHidden) == 0)
						locals.Add ((v, s + 1));
				}
			if (points.Count == 0 && locals.Count == 0)
				continue;

			string name = image.GetString (image.GetMethodDefinition (def).Name);
			text.Append ($"method 0x{MetadataTokens.GetToken (def):x8} {name}\n");
			if (points.Count > 0)
				text.Append ($"  file {DocumentName (pdb, points [points.Count - 1].Document)}\n");
			foreach (SequencePoint p in points) {
				string doc = DocumentName (pdb, p.Document);
				if (!documents.ContainsKey (doc))
					documents [doc] = DocumentLine (pdb, p.Document);
				string where = p.IsHidden ? "hidden" : $"{p.StartLine}:{p.StartColumn}-{p.EndLine}:{p.EndColumn}";
				text.Append ($"  row IL_{p.Offset:x4} {where} {doc}\n");
			}
			// The parent of a scope is the innermost open one around it.
			var open = new Stack<int> ();
			for (int s = 0; s < scopes.Count; s++) {
				while (open.Count > 0 && scopes [open.Peek () - 1].EndOffset < scopes [s].EndOffset)
					open.Pop ();
				int parent = open.Count > 0 ? open.Peek () : 0;
				text.Append ($"  scope {s + 1} IL_{scopes [s].StartOffset:x4}-IL_{scopes [s].EndOffset:x4} parent {parent}\n");
				open.Push (s + 1);
			}
			foreach (var (local, scope) in locals)
				text.Append ($"  local {local.Index} {pdb.GetString (local.Name)} scope {scope}\n");
		}
		foreach (string line in documents.Values)
			Console.Write (line);
		Console.Write (text.ToString ());
		return 0;
	}

	static string DocumentName (MetadataReader pdb, DocumentHandle h) => pdb.GetString (pdb.GetDocument (h).Name);

	static string DocumentLine (MetadataReader pdb, DocumentHandle h)
	{
		Document doc = pdb.GetDocument (h);
		string name = pdb.GetString (doc.Name);
		byte[] language = doc.Language.IsNil ? new byte [16] : pdb.GetGuid (doc.Language).ToByteArray ();
		byte[] md5;
		try {
			md5 = MD5.HashData (File.ReadAllBytes (name));
		} catch (IOException) {
			md5 = new byte [16];
		}
		return $"document {name} language {Hex (language)} md5 {Hex (md5)}\n";
	}
}
