// Writes the ".kdx" symbol file of a managed image from its portable PDB (a separate file or the
// one embedded in the image), so that the runtime can name source files, lines and locals:
//
//   dotnet KdxWriter.dll <image> [<pdb>] [-o <output>]
//
// The output defaults to "<image>.kdx" beside the image. Without <pdb> the PDB the image names
// (embedded, or the file its debug directory points to, or "<image name>.pdb" beside it) is used.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection.Metadata;
using System.Reflection.Metadata.Ecma335;
using System.Reflection.PortableExecutable;
using System.Security.Cryptography;
using System.Text;

static class KdxWriter
{
	const uint MagicLow = 0xFD7FA614, MagicHigh = 0x45E82623;
	const uint MajorVersion = 50, MinorVersion = 0;
	const int OffsetWords = 19;
	const int HeaderSize = 32 + 4 * OffsetWords;
	const int LineBase = -1, LineRange = 4, OpcodeBase = 10;
	const int ConstAddPc = (255 - OpcodeBase) / LineRange;
	const int HiddenLine = 0xFEEFEE;
	const uint NoEnd = 0xFFFFFF;
	const int FlagColumns = 2, FlagEnds = 4;

	static int Main (string[] args)
	{
		string image = null, pdb = null, output = null;
		for (int i = 0; i < args.Length; i++) {
			if (args [i] == "-o" && i + 1 < args.Length)
				output = args [++i];
			else if (image == null)
				image = args [i];
			else if (pdb == null)
				pdb = args [i];
			else
				return Usage ();
		}
		if (image == null)
			return Usage ();
		output ??= image + ".kdx";
		try {
			byte[] kdx = Convert (image, pdb);
			File.WriteAllBytes (output, kdx);
			return 0;
		} catch (Exception e) when (e is IOException || e is BadImageFormatException || e is InvalidOperationException
		        || e is UnauthorizedAccessException) {
			Console.Error.WriteLine ($"KdxWriter: {image}: {e.Message}");
			return 1;
		}
	}

	static int Usage ()
	{
		Console.Error.WriteLine ("usage: KdxWriter <image> [<pdb>] [-o <output>]");
		return 2;
	}

	static byte[] Convert (string imagePath, string pdbPath)
	{
		using var pe = new PEReader (File.OpenRead (imagePath));
		MetadataReader image = pe.GetMetadataReader ();
		Guid mvid = image.GetGuid (image.GetModuleDefinition ().Mvid);

		MetadataReaderProvider provider;
		if (pdbPath != null) {
			provider = MetadataReaderProvider.FromPortablePdbStream (File.OpenRead (pdbPath));
		} else if (!pe.TryOpenAssociatedPortablePdb (imagePath,
		                   p => File.Exists (p) ? File.OpenRead (p) : null, out provider, out _) || provider == null) {
			throw new InvalidOperationException ("no portable PDB found for the image");
		}
		using (provider)
			return Write (mvid, provider.GetMetadataReader ());
	}

	sealed class Output
	{
		public readonly List<byte> Bytes = new List<byte> ();
		public int Position => Bytes.Count;

		public void Byte (int b) => Bytes.Add ((byte) b);

		public void Word (uint v)
		{
			for (int k = 0; k < 4; k++)
				Bytes.Add ((byte) (v >> (8 * k)));
		}

		public void PutWord (int at, uint v)
		{
			for (int k = 0; k < 4; k++)
				Bytes [at + k] = (byte) (v >> (8 * k));
		}

		// Unsigned base-128, low group first.
		public void Number (uint v)
		{
			do {
				byte b = (byte) (v & 0x7f);
				v >>= 7;
				Bytes.Add (v != 0 ? (byte) (b | 0x80) : b);
			} while (v != 0);
		}

		public void String (string s)
		{
			byte[] utf8 = Encoding.UTF8.GetBytes (s);
			Number ((uint) utf8.Length);
			Bytes.AddRange (utf8);
		}

		public void Raw (byte[] b) => Bytes.AddRange (b);
	}

	static byte[] Write (Guid mvid, MetadataReader pdb)
	{
		var o = new Output ();
		o.Word (MagicLow);
		o.Word (MagicHigh);
		o.Word (MajorVersion);
		o.Word (MinorVersion);
		o.Raw (mvid.ToByteArray ());
		for (int i = 0; i < OffsetWords; i++)
			o.Word (0);
		void OffsetWord (int i, uint v) => o.PutWord (32 + 4 * i, v);

		var methods = new List<MethodDefinitionHandle> ();
		foreach (MethodDebugInformationHandle h in pdb.MethodDebugInformation) {
			MethodDefinitionHandle def = h.ToDefinitionHandle ();
			if (HasSequencePoints (pdb.GetMethodDebugInformation (h)) || Locals (pdb, def).Count > 0)
				methods.Add (def);
		}
		OffsetWord (9, (uint) methods.Count);
		OffsetWord (10, (uint) o.Position);
		OffsetWord (16, unchecked ((uint) LineBase));
		OffsetWord (17, LineRange);
		OffsetWord (18, OpcodeBase);
		int methodTable = o.Position;
		for (int i = 0; i < 3 * methods.Count; i++)
			o.Word (0);

		// Source file k + 1 is the PDB's document row k + 1.
		OffsetWord (7, (uint) o.Position);
		int sourceTable = o.Position;
		int documents = pdb.GetTableRowCount (TableIndex.Document);
		for (int k = 0; k < documents; k++) {
			o.Word ((uint) (k + 1));
			o.Word (0);
		}
		for (int k = 0; k < documents; k++) {
			Document doc = pdb.GetDocument (MetadataTokens.DocumentHandle (k + 1));
			string name = pdb.GetString (doc.Name);
			o.PutWord (sourceTable + 8 * k + 4, (uint) o.Position);
			o.String (name);
			o.Raw (doc.Language.IsNil ? new byte [16] : pdb.GetGuid (doc.Language).ToByteArray ());
			o.Raw (FileMd5 (name));
		}

		for (int i = 0; i < methods.Count; i++) {
			MethodDefinitionHandle def = methods [i];
			int entry = methodTable + 12 * i;
			o.PutWord (entry, (uint) MetadataTokens.GetToken (def));

			List<LocalScope> scopes = Scopes (pdb, def);
			int scopeTable = o.Position;
			o.Number ((uint) scopes.Count);
			for (int s = 0; s < scopes.Count; s++) {
				o.Number (0); // block type: lexical
				o.Number ((uint) Parent (scopes, s));
				o.Number ((uint) scopes [s].StartOffset);
				o.Number ((uint) scopes [s].EndOffset);
			}
			int localsTable = o.Position;
			List<(LocalVariable local, int block)> locals = Locals (pdb, def);
			o.Number ((uint) locals.Count);
			foreach (var (local, block) in locals) {
				o.Number ((uint) local.Index);
				o.String (pdb.GetString (local.Name));
				o.Number ((uint) block);
			}

			o.PutWord (entry + 4, (uint) o.Position);
			o.Number (0);
			o.Number ((uint) localsTable);
			o.Number (0);
			o.Number ((uint) scopeTable);
			o.Number (0);
			o.Number (0);
			o.Number (FlagColumns | FlagEnds);

			o.PutWord (entry + 8, (uint) o.Position);
			WriteLines (o, pdb.GetMethodDebugInformation (def));
		}
		return o.Bytes.ToArray ();
	}

	static bool HasSequencePoints (MethodDebugInformation info)
	{
		foreach (SequencePoint _ in info.GetSequencePoints ())
			return true;
		return false;
	}

	static List<LocalScope> Scopes (MetadataReader pdb, MethodDefinitionHandle def)
	{
		var scopes = new List<LocalScope> ();
		foreach (LocalScopeHandle h in pdb.GetLocalScopes (def))
			scopes.Add (pdb.GetLocalScope (h));
		return scopes;
	}

	// Scopes come by start ascending, longer first: the parent of a scope is the nearest earlier
	// one that contains it (1-based, 0 for none).
	static int Parent (List<LocalScope> scopes, int s)
	{
		for (int p = s - 1; p >= 0; p--)
			if (scopes [p].StartOffset <= scopes [s].StartOffset && scopes [s].EndOffset <= scopes [p].EndOffset)
				return p + 1;
		return 0;
	}

	// Locals with the 1-based block of the scope that declares them; those the compiler hides
	// from debuggers are left out.
	static List<(LocalVariable, int)> Locals (MetadataReader pdb, MethodDefinitionHandle def)
	{
		var locals = new List<(LocalVariable, int)> ();
		List<LocalScope> scopes = Scopes (pdb, def);
		for (int s = 0; s < scopes.Count; s++) {
			foreach (LocalVariableHandle h in scopes [s].GetLocalVariables ()) {
				LocalVariable local = pdb.GetLocalVariable (h);
				if ((local.Attributes & LocalVariableAttributes.DebuggerHidden) == 0)
					locals.Add ((local, s + 1));
			}
		}
		return locals;
	}

	static byte[] FileMd5 (string path)
	{
		try {
			return MD5.HashData (File.ReadAllBytes (path));
		} catch (Exception e) when (e is IOException || e is UnauthorizedAccessException || e is ArgumentException
		        || e is NotSupportedException) {
			return new byte [16];
		}
	}

	struct Row
	{
		public bool Hidden;
		public int Line, Column, EndLine, EndColumn;
	}

	// The line program: special opcodes where the step fits one, hidden points as rows of the
	// hidden line between two hidden toggles; then a column per row and the end positions.
	static void WriteLines (Output o, MethodDebugInformation info)
	{
		var rows = new List<Row> ();
		int il = 0, file = 1;
		uint line = 1;
		foreach (SequencePoint sp in info.GetSequencePoints ()) {
			int document = MetadataTokens.GetRowNumber (sp.Document);
			if (document != file) {
				o.Byte (4);
				o.Number ((uint) document);
				file = document;
			}
			if (sp.Offset < il)
				throw new InvalidOperationException ("sequence points out of IL order");
			int ilDelta = sp.Offset - il;
			il = sp.Offset;
			if (sp.IsHidden) {
				Toggle (o);
				Step (o, ilDelta, unchecked ((uint) HiddenLine - line));
				Toggle (o);
				line = HiddenLine;
				rows.Add (new Row { Hidden = true });
			} else {
				Step (o, ilDelta, unchecked ((uint) sp.StartLine - line));
				line = (uint) sp.StartLine;
				rows.Add (new Row { Line = sp.StartLine, Column = sp.StartColumn, EndLine = sp.EndLine,
				                    EndColumn = sp.EndColumn });
			}
		}
		o.Byte (0);
		o.Byte (1);
		o.Byte (1);
		foreach (Row r in rows)
			o.Number ((uint) r.Column);
		foreach (Row r in rows) {
			if (r.Hidden || r.EndLine < r.Line) {
				o.Number (NoEnd);
			} else {
				o.Number ((uint) (r.EndLine - r.Line));
				o.Number ((uint) r.EndColumn);
			}
		}
	}

	static void Toggle (Output o)
	{
		o.Byte (0);
		o.Byte (1);
		o.Byte (0x40);
	}

	// Emits one row IL offset += ilDelta, line += lineDelta (32-bit wrap-around).
	static void Step (Output o, int ilDelta, uint lineDelta)
	{
		int delta = unchecked ((int) lineDelta);
		if (delta < LineBase || delta >= LineBase + LineRange) {
			o.Byte (3);
			o.Number (lineDelta);
			delta = 0;
		}
		int adjusted = delta - LineBase;
		if (adjusted + LineRange * ilDelta + OpcodeBase <= 255) {
			o.Byte (adjusted + LineRange * ilDelta + OpcodeBase);
		} else if (adjusted + LineRange * (ilDelta - ConstAddPc) + OpcodeBase <= 255) {
			o.Byte (8);
			o.Byte (adjusted + LineRange * (ilDelta - ConstAddPc) + OpcodeBase);
		} else {
			o.Byte (2);
			o.Number ((uint) ilDelta);
			o.Byte (adjusted + OpcodeBase);
		}
	}
}
