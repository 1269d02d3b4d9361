// A file's version resource; the runtime fills the fields by name.
using System.Runtime.CompilerServices;

namespace System.Diagnostics
{
    public sealed class FileVersionInfo
    {
        private string comments, companyname, filedescription, filename, fileversion, internalname, language,
            legalcopyright, legaltrademarks, originalfilename, privatebuild, productname, productversion, specialbuild;
        private bool isdebug, isprerelease, ispatched, isprivatebuild, isspecialbuild;
        private int filemajorpart, fileminorpart, filebuildpart, fileprivatepart;
        private int productmajorpart, productminorpart, productbuildpart, productprivatepart;

        private FileVersionInfo()
        {
        }

        public static FileVersionInfo GetVersionInfo(string fileName)
        {
            if (fileName == null)
                throw new ArgumentNullException("fileName");
            FileVersionInfo fvi = new FileVersionInfo();
            fvi.GetVersionInfo_internal(fileName);
            return fvi;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void GetVersionInfo_internal(string fileName);

        public string Comments { get { return comments; } }
        public string CompanyName { get { return companyname; } }
        public string FileDescription { get { return filedescription; } }
        public string FileName { get { return filename; } }
        public string FileVersion { get { return fileversion; } }
        public string InternalName { get { return internalname; } }
        public string Language { get { return language; } }
        public string LegalCopyright { get { return legalcopyright; } }
        public string LegalTrademarks { get { return legaltrademarks; } }
        public string OriginalFilename { get { return originalfilename; } }
        public string PrivateBuild { get { return privatebuild; } }
        public string ProductName { get { return productname; } }
        public string ProductVersion { get { return productversion; } }
        public string SpecialBuild { get { return specialbuild; } }
        public bool IsDebug { get { return isdebug; } }
        public bool IsPreRelease { get { return isprerelease; } }
        public bool IsPatched { get { return ispatched; } }
        public bool IsPrivateBuild { get { return isprivatebuild; } }
        public bool IsSpecialBuild { get { return isspecialbuild; } }
        public int FileMajorPart { get { return filemajorpart; } }
        public int FileMinorPart { get { return fileminorpart; } }
        public int FileBuildPart { get { return filebuildpart; } }
        public int FilePrivatePart { get { return fileprivatepart; } }
        public int ProductMajorPart { get { return productmajorpart; } }
        public int ProductMinorPart { get { return productminorpart; } }
        public int ProductBuildPart { get { return productbuildpart; } }
        public int ProductPrivatePart { get { return productprivatepart; } }
    }
}
