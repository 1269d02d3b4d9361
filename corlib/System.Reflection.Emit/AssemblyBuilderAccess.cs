namespace System.Reflection.Emit
{
    [Flags]
    [Serializable]
    public enum AssemblyBuilderAccess
    {
        Run = 1,
        Save = 2,
        RunAndSave = 3,
    }
}
