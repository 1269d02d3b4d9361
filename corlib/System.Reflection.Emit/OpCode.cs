namespace System.Reflection.Emit
{
    public enum OperandType
    {
        InlineBrTarget = 0,
        InlineField = 1,
        InlineI = 2,
        InlineI8 = 3,
        InlineMethod = 4,
        InlineNone = 5,
        InlineR = 7,
        InlineSig = 9,
        InlineString = 10,
        InlineSwitch = 11,
        InlineTok = 12,
        InlineType = 13,
        InlineVar = 14,
        ShortInlineBrTarget = 15,
        ShortInlineI = 16,
        ShortInlineR = 17,
        ShortInlineVar = 18,
    }

    public enum FlowControl
    {
        Branch = 0,
        Break = 1,
        Call = 2,
        Cond_Branch = 3,
        Meta = 4,
        Next = 5,
        Return = 7,
        Throw = 8,
    }

    public struct OpCode
    {
        private readonly string name;
        private readonly short value;
        private readonly byte size;
        private readonly byte operand;
        private readonly byte flow;
        // Values taken from and left on the stack; -1 when the signature of the call decides.
        private readonly sbyte pop;
        private readonly sbyte push;

        internal OpCode(string name, short value, int size, OperandType operand, FlowControl flow, int pop, int push)
        {
            this.name = name;
            this.value = value;
            this.size = (byte) size;
            this.operand = (byte) operand;
            this.flow = (byte) flow;
            this.pop = (sbyte) pop;
            this.push = (sbyte) push;
        }

        public string Name
        {
            get { return name; }
        }

        public short Value
        {
            get { return value; }
        }

        public int Size
        {
            get { return size; }
        }

        public OperandType OperandType
        {
            get { return (OperandType) operand; }
        }

        public FlowControl FlowControl
        {
            get { return (FlowControl) flow; }
        }

        internal int Pop
        {
            get { return pop; }
        }

        internal int Push
        {
            get { return push; }
        }

        public override bool Equals(object obj)
        {
            return obj is OpCode && ((OpCode) obj).value == value;
        }

        public bool Equals(OpCode obj)
        {
            return obj.value == value;
        }

        public static bool operator ==(OpCode a, OpCode b)
        {
            return a.value == b.value;
        }

        public static bool operator !=(OpCode a, OpCode b)
        {
            return a.value != b.value;
        }

        public override int GetHashCode()
        {
            return value;
        }

        public override string ToString()
        {
            return name;
        }
    }

    [Serializable]
    public struct Label
    {
        internal int label;

        internal Label(int val)
        {
            label = val;
        }

        public override bool Equals(object obj)
        {
            return obj is Label && ((Label) obj).label == label;
        }

        public bool Equals(Label obj)
        {
            return obj.label == label;
        }

        public static bool operator ==(Label a, Label b)
        {
            return a.label == b.label;
        }

        public static bool operator !=(Label a, Label b)
        {
            return a.label != b.label;
        }

        public override int GetHashCode()
        {
            return label;
        }
    }
}
