using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // Writes the IL of one method body. It tracks the stack depth to give the body its maximum,
    // keeps the exception blocks in the order they were begun (the runtime writes them last
    // first, so inner blocks precede the blocks enclosing them), and records where tokens the
    // metadata builder may renumber were written.
    [StructLayout(LayoutKind.Sequential)]
    public class ILGenerator
    {
        internal byte[] code;
        internal int code_len;
        internal int max_stack;
        internal int cur_stack;
        internal LocalBuilder[] locals;
        internal ILExceptionInfo[] ex_handlers;
        internal int num_token_fixups;
        internal ILTokenInfo[] token_fixups;
        internal LabelData[] labels;
        internal int num_labels;
        internal LabelFixup[] fixups;
        internal int num_fixups;
        internal Module module;
        internal int[] open_blocks;
        internal int num_open_blocks;
        internal TokenGenerator token_gen;

        internal ILGenerator(Module m, TokenGenerator token_gen, int size)
        {
            if (size < 16)
                size = 16;
            code = new byte[size];
            module = m;
            this.token_gen = token_gen;
        }

        public virtual int ILOffset
        {
            get { return code_len; }
        }

        // ---- Bytes ----

        private void MakeRoom(int n)
        {
            if (code_len + n <= code.Length)
                return;
            int size = code.Length * 2;
            while (size < code_len + n)
                size *= 2;
            byte[] grown = new byte[size];
            Array.Copy(code, grown, code_len);
            code = grown;
        }

        private void EmitByte(int b)
        {
            MakeRoom(1);
            code[code_len++] = (byte) b;
        }

        private void EmitInt(int v)
        {
            MakeRoom(4);
            code[code_len++] = (byte) v;
            code[code_len++] = (byte) (v >> 8);
            code[code_len++] = (byte) (v >> 16);
            code[code_len++] = (byte) (v >> 24);
        }

        private void EmitLong(long v)
        {
            EmitInt((int) v);
            EmitInt((int) (v >> 32));
        }

        private void EmitOp(OpCode opcode)
        {
            MakeRoom(opcode.Size);
            if (opcode.Size == 2)
                code[code_len++] = (byte) (opcode.Value >> 8);
            code[code_len++] = (byte) opcode.Value;
        }

        // ---- Stack depth ----

        private void Adjust(int pop, int push)
        {
            cur_stack -= pop;
            if (cur_stack < 0)
                cur_stack = 0;
            cur_stack += push;
            if (cur_stack > max_stack)
                max_stack = cur_stack;
        }

        private void Track(OpCode opcode)
        {
            if (opcode.Pop >= 0)
                Adjust(opcode.Pop, opcode.Push);
            else if (opcode.Value == OpCodes.Ret.Value)
                Adjust(cur_stack > 0 ? 1 : 0, 0);
            AfterFlow(opcode);
        }

        // Nothing falls through an unconditional transfer; the next reachable instruction is a
        // label, which brings back the depth recorded by its branches.
        private void AfterFlow(OpCode opcode)
        {
            FlowControl f = opcode.FlowControl;
            if (f == FlowControl.Branch || f == FlowControl.Return || f == FlowControl.Throw)
                cur_stack = 0;
        }

        private void TrackCall(OpCode opcode, int args, bool hasThis, bool hasReturn)
        {
            if (opcode.Value == OpCodes.Newobj.Value) {
                Adjust(args, 1);
                return;
            }
            Adjust(args + (hasThis ? 1 : 0) + (opcode.Value == OpCodes.Calli.Value ? 1 : 0), hasReturn ? 1 : 0);
        }

        // ---- Tokens ----

        private void AddTokenFixup(MemberInfo member, int token)
        {
            int table = (int) ((uint) token >> 24);
            if (table != 0x02 && table != 0x04 && table != 0x06 && table != 0x0A && table != 0x2B)
                return;
            if (token_fixups == null || num_token_fixups == token_fixups.Length) {
                ILTokenInfo[] grown = new ILTokenInfo[token_fixups == null ? 8 : token_fixups.Length * 2];
                if (token_fixups != null)
                    Array.Copy(token_fixups, grown, num_token_fixups);
                token_fixups = grown;
            }
            token_fixups[num_token_fixups].member = member;
            token_fixups[num_token_fixups].code_pos = code_len;
            num_token_fixups++;
        }

        private void EmitMemberToken(OpCode opcode, MemberInfo member, int token)
        {
            EmitOp(opcode);
            AddTokenFixup(member, token);
            EmitInt(token);
        }

        // ---- Emit ----

        public virtual void Emit(OpCode opcode)
        {
            EmitOp(opcode);
            Track(opcode);
        }

        public virtual void Emit(OpCode opcode, byte arg)
        {
            EmitOp(opcode);
            EmitByte(arg);
            Track(opcode);
        }

        public void Emit(OpCode opcode, sbyte arg)
        {
            Emit(opcode, (byte) arg);
        }

        public virtual void Emit(OpCode opcode, short arg)
        {
            EmitOp(opcode);
            EmitByte(arg);
            EmitByte(arg >> 8);
            Track(opcode);
        }

        public virtual void Emit(OpCode opcode, int arg)
        {
            EmitOp(opcode);
            EmitInt(arg);
            Track(opcode);
        }

        public virtual void Emit(OpCode opcode, long arg)
        {
            EmitOp(opcode);
            EmitLong(arg);
            Track(opcode);
        }

        public virtual unsafe void Emit(OpCode opcode, float arg)
        {
            EmitOp(opcode);
            EmitInt(*(int*) &arg);
            Track(opcode);
        }

        public virtual unsafe void Emit(OpCode opcode, double arg)
        {
            EmitOp(opcode);
            EmitLong(*(long*) &arg);
            Track(opcode);
        }

        public virtual void Emit(OpCode opcode, string str)
        {
            if (str == null)
                throw new ArgumentNullException("str");
            int token = token_gen.GetToken(str);
            EmitOp(opcode);
            EmitInt(token);
            Track(opcode);
        }

        public virtual void Emit(OpCode opcode, Type cls)
        {
            if (cls == null)
                throw new ArgumentNullException("cls");
            int token = token_gen.GetToken(cls, opcode.Value != OpCodes.Ldtoken.Value);
            EmitMemberToken(opcode, cls, token);
            Track(opcode);
        }

        public virtual void Emit(OpCode opcode, FieldInfo field)
        {
            if (field == null)
                throw new ArgumentNullException("field");
            int token = token_gen.GetToken(field, true);
            EmitMemberToken(opcode, field, token);
            Track(opcode);
        }

        public virtual void Emit(OpCode opcode, ConstructorInfo con)
        {
            if (con == null)
                throw new ArgumentNullException("con");
            int token = token_gen.GetToken(con, true);
            EmitMemberToken(opcode, con, token);
            if (opcode.Pop < 0)
                TrackCall(opcode, ParameterCount(con), (con.CallingConvention & CallingConventions.HasThis) != 0, false);
            else
                Track(opcode);
            AfterFlow(opcode);
        }

        public virtual void Emit(OpCode opcode, MethodInfo meth)
        {
            if (meth == null)
                throw new ArgumentNullException("meth");
            int token = token_gen.GetToken(meth, true);
            EmitMemberToken(opcode, meth, token);
            if (opcode.Pop < 0)
                TrackCall(opcode, ParameterCount(meth), !meth.IsStatic, meth.ReturnType != typeof(void));
            else
                Track(opcode);
            AfterFlow(opcode);
        }

        public virtual void Emit(OpCode opcode, SignatureHelper signature)
        {
            if (signature == null)
                throw new ArgumentNullException("signature");
            if (signature.type != SignatureHelper.MethodKind)
                throw new ArgumentException("The signature is not a method signature.", "signature");
            int token = token_gen.GetToken(signature);
            EmitOp(opcode);
            EmitInt(token);
            if (opcode.Pop < 0)
                TrackCall(opcode, signature.arguments == null ? 0 : signature.arguments.Length,
                          (signature.callConv & CallingConventions.HasThis) != 0,
                          signature.returnType != null && signature.returnType != typeof(void));
            else
                Track(opcode);
        }

        private static int ParameterCount(MethodBase m)
        {
            MethodBuilder mb = m as MethodBuilder;
            if (mb != null)
                return mb.parameters == null ? 0 : mb.parameters.Length;
            ConstructorBuilder cb = m as ConstructorBuilder;
            if (cb != null)
                return cb.parameters == null ? 0 : cb.parameters.Length;
            OrvaArrayMethod am = m as OrvaArrayMethod;
            if (am != null)
                return am.parameters == null ? 0 : am.parameters.Length;
            MethodOnTypeBuilderInst mi = m as MethodOnTypeBuilderInst;
            if (mi != null)
                return mi.ParameterCount;
            ConstructorOnTypeBuilderInst ci = m as ConstructorOnTypeBuilderInst;
            if (ci != null)
                return ci.ParameterCount;
            return m.GetParameters().Length;
        }

        public virtual void EmitCall(OpCode opcode, MethodInfo methodInfo, Type[] optionalParameterTypes)
        {
            if (methodInfo == null)
                throw new ArgumentNullException("methodInfo");
            if (opcode.Value != OpCodes.Call.Value && opcode.Value != OpCodes.Callvirt.Value
                && opcode.Value != OpCodes.Newobj.Value)
                throw new ArgumentException("Opcode must be call, callvirt or newobj.", "opcode");
            if (optionalParameterTypes == null || optionalParameterTypes.Length == 0) {
                Emit(opcode, methodInfo);
                return;
            }
            if ((methodInfo.CallingConvention & CallingConventions.VarArgs) == 0)
                throw new InvalidOperationException("Calling convention must be VarArgs.");
            EmitUtil.CheckTypes(optionalParameterTypes, "optionalParameterTypes");
            int token = token_gen.GetToken(methodInfo, optionalParameterTypes);
            EmitMemberToken(opcode, methodInfo, token);
            TrackCall(opcode, ParameterCount(methodInfo) + optionalParameterTypes.Length, !methodInfo.IsStatic,
                      methodInfo.ReturnType != typeof(void));
        }

        public virtual void EmitCalli(OpCode opcode, CallingConventions callingConvention, Type returnType,
                                      Type[] parameterTypes, Type[] optionalParameterTypes)
        {
            bool optional = optionalParameterTypes != null && optionalParameterTypes.Length != 0;
            if (optional) {
                if ((callingConvention & CallingConventions.VarArgs) == 0)
                    throw new InvalidOperationException("Calling convention must be VarArgs.");
                // A module's stand-alone signature is written without a sentinel; a
                // DynamicMethod's call site is read by the runtime alone.
                if (!(token_gen is DynamicMethodTokenGenerator))
                    throw new NotSupportedException("Indirect calls with optional vararg types are not supported.");
            }
            SignatureHelper helper = SignatureHelper.GetMethodSigHelper(module, callingConvention, returnType);
            helper.AddArguments(parameterTypes, null, null);
            if (optional) {
                helper.sentinel = parameterTypes == null ? 0 : parameterTypes.Length;
                helper.AddArguments(optionalParameterTypes, null, null);
            }
            Emit(opcode, helper);
        }

        public void EmitCalli(OpCode opcode, CallingConvention unmanagedCallConv, Type returnType, Type[] parameterTypes)
        {
            SignatureHelper helper = SignatureHelper.GetMethodSigHelper(module, unmanagedCallConv, returnType);
            helper.AddArguments(parameterTypes, null, null);
            Emit(opcode, helper);
        }

        public virtual void Emit(OpCode opcode, LocalBuilder local)
        {
            if (local == null)
                throw new ArgumentNullException("local");
            if ((object) local.ilgen != (object) this)
                throw new ArgumentException("The local belongs to another ILGenerator.", "local");
            int index = local.position;
            short v = opcode.Value;
            if (v == OpCodes.Ldloc.Value || v == OpCodes.Ldloc_S.Value) {
                if (index < 4)
                    Emit(index == 0 ? OpCodes.Ldloc_0 : index == 1 ? OpCodes.Ldloc_1 : index == 2 ? OpCodes.Ldloc_2 : OpCodes.Ldloc_3);
                else if (index < 256)
                    Emit(OpCodes.Ldloc_S, (byte) index);
                else
                    Emit(OpCodes.Ldloc, (short) index);
                return;
            }
            if (v == OpCodes.Stloc.Value || v == OpCodes.Stloc_S.Value) {
                if (index < 4)
                    Emit(index == 0 ? OpCodes.Stloc_0 : index == 1 ? OpCodes.Stloc_1 : index == 2 ? OpCodes.Stloc_2 : OpCodes.Stloc_3);
                else if (index < 256)
                    Emit(OpCodes.Stloc_S, (byte) index);
                else
                    Emit(OpCodes.Stloc, (short) index);
                return;
            }
            if (v == OpCodes.Ldloca.Value || v == OpCodes.Ldloca_S.Value) {
                if (index < 256)
                    Emit(OpCodes.Ldloca_S, (byte) index);
                else
                    Emit(OpCodes.Ldloca, (short) index);
                return;
            }
            if (opcode.OperandType == OperandType.ShortInlineVar) {
                if (index > 255)
                    throw new InvalidOperationException("The local's index does not fit a one-byte operand.");
                Emit(opcode, (byte) index);
            } else if (opcode.OperandType == OperandType.InlineVar) {
                Emit(opcode, (short) index);
            } else {
                throw new ArgumentException("The opcode takes no local.", "opcode");
            }
        }

        // ---- Labels ----

        public virtual Label DefineLabel()
        {
            if (labels == null || num_labels == labels.Length) {
                LabelData[] grown = new LabelData[labels == null ? 8 : labels.Length * 2];
                if (labels != null)
                    Array.Copy(labels, grown, num_labels);
                labels = grown;
            }
            labels[num_labels].addr = -1;
            labels[num_labels].maxStack = 0;
            return new Label(num_labels++);
        }

        private void CheckLabel(Label label)
        {
            if (label.label < 0 || label.label >= num_labels)
                throw new ArgumentException("Invalid label.", "label");
        }

        public virtual void MarkLabel(Label loc)
        {
            CheckLabel(loc);
            if (labels[loc.label].addr != -1)
                throw new ArgumentException("The label is already marked.", "loc");
            labels[loc.label].addr = code_len;
            if (labels[loc.label].maxStack > cur_stack)
                cur_stack = labels[loc.label].maxStack;
        }

        private void AddFixup(Label label, int pos, int from)
        {
            if (fixups == null || num_fixups == fixups.Length) {
                LabelFixup[] grown = new LabelFixup[fixups == null ? 8 : fixups.Length * 2];
                if (fixups != null)
                    Array.Copy(fixups, grown, num_fixups);
                fixups = grown;
            }
            fixups[num_fixups].pos = pos;
            fixups[num_fixups].offset = from;
            fixups[num_fixups].label_idx = label.label;
            num_fixups++;
        }

        private void NoteBranch(Label label)
        {
            if (labels[label.label].maxStack < cur_stack)
                labels[label.label].maxStack = cur_stack;
        }

        public virtual void Emit(OpCode opcode, Label label)
        {
            CheckLabel(label);
            bool shortForm = opcode.OperandType == OperandType.ShortInlineBrTarget;
            if (!shortForm && opcode.OperandType != OperandType.InlineBrTarget)
                throw new ArgumentException("The opcode takes no branch target.", "opcode");
            EmitOp(opcode);
            int pos = code_len;
            int size = shortForm ? 1 : 4;
            MakeRoom(size);
            code_len += size;
            AddFixup(label, pos, code_len);
            if (opcode.Pop >= 0)
                Adjust(opcode.Pop, opcode.Push);
            if (opcode.Value == OpCodes.Leave.Value || opcode.Value == OpCodes.Leave_S.Value)
                cur_stack = 0;
            NoteBranch(label);
            AfterFlow(opcode);
        }

        public virtual void Emit(OpCode opcode, Label[] labels)
        {
            if (labels == null)
                throw new ArgumentNullException("labels");
            if (opcode.OperandType != OperandType.InlineSwitch)
                throw new ArgumentException("The opcode takes no label array.", "opcode");
            for (int i = 0; i < labels.Length; i++)
                CheckLabel(labels[i]);
            EmitOp(opcode);
            EmitInt(labels.Length);
            int pos = code_len;
            MakeRoom(labels.Length * 4);
            code_len += labels.Length * 4;
            Adjust(1, 0);
            for (int i = 0; i < labels.Length; i++) {
                AddFixup(labels[i], pos + i * 4, code_len);
                NoteBranch(labels[i]);
            }
        }

        // ---- Locals ----

        public virtual LocalBuilder DeclareLocal(Type localType)
        {
            return DeclareLocal(localType, false);
        }

        public virtual LocalBuilder DeclareLocal(Type localType, bool pinned)
        {
            if (localType == null)
                throw new ArgumentNullException("localType");
            if (localType == typeof(void))
                throw new ArgumentException("Void cannot be the type of a local.", "localType");
            LocalBuilder res = new LocalBuilder(localType, this, locals == null ? 0 : locals.Length, pinned);
            EmitUtil.Append(ref locals, res);
            return res;
        }

        // ---- Exception blocks ----

        private int CurrentBlock(string what)
        {
            if (num_open_blocks == 0)
                throw new NotSupportedException("Not in an exception block: " + what + " is not allowed here.");
            return open_blocks[num_open_blocks - 1];
        }

        public virtual Label BeginExceptionBlock()
        {
            if (open_blocks == null || num_open_blocks == open_blocks.Length) {
                int[] grown = new int[open_blocks == null ? 4 : open_blocks.Length * 2];
                if (open_blocks != null)
                    Array.Copy(open_blocks, grown, num_open_blocks);
                open_blocks = grown;
            }
            Label end = DefineLabel();
            ILExceptionInfo info = new ILExceptionInfo();
            info.start = code_len;
            info.len = -1;
            info.end = end.label;
            EmitUtil.Append(ref ex_handlers, info);
            open_blocks[num_open_blocks++] = ex_handlers.Length - 1;
            cur_stack = 0;
            return end;
        }

        // Ends the try range or the current handler before the next handler starts.
        private void CloseRegion(int b)
        {
            ILExceptionBlock[] hs = ex_handlers[b].handlers;
            Label end = new Label(ex_handlers[b].end);
            if (hs == null) {
                Emit(OpCodes.Leave, end);
                ex_handlers[b].len = code_len - ex_handlers[b].start;
                return;
            }
            int last = hs.Length - 1;
            if (hs[last].type == 1 && hs[last].start < 0)
                throw new InvalidOperationException("A filter block must be followed by a catch block.");
            if (hs[last].type == 2 || hs[last].type == 4)
                Emit(OpCodes.Endfinally);
            else
                Emit(OpCodes.Leave, end);
            hs[last].len = code_len - hs[last].start;
        }

        private void AddHandler(int b, Type extype, int kind)
        {
            ILExceptionBlock h = new ILExceptionBlock();
            h.extype = extype;
            h.type = kind;
            h.start = code_len;
            h.filter_offset = 0;
            h.len = -1;
            EmitUtil.Append(ref ex_handlers[b].handlers, h);
        }

        public virtual void BeginCatchBlock(Type exceptionType)
        {
            int b = CurrentBlock("BeginCatchBlock");
            ILExceptionBlock[] hs = ex_handlers[b].handlers;
            if (hs != null && hs[hs.Length - 1].type == 1 && hs[hs.Length - 1].start < 0) {
                // The filter's code ends; its handler starts here.
                if (exceptionType != null)
                    throw new ArgumentException("Do not supply an exception type for a filter's catch block.", "exceptionType");
                Emit(OpCodes.Endfilter);
                hs[hs.Length - 1].start = code_len;
                cur_stack = 0;
                Adjust(0, 1);
                return;
            }
            if (exceptionType == null)
                throw new ArgumentNullException("exceptionType");
            CloseRegion(b);
            AddHandler(b, exceptionType, 0);
            cur_stack = 0;
            Adjust(0, 1);
        }

        public virtual void BeginExceptFilterBlock()
        {
            int b = CurrentBlock("BeginExceptFilterBlock");
            CloseRegion(b);
            AddHandler(b, null, 1);
            ILExceptionBlock[] hs = ex_handlers[b].handlers;
            hs[hs.Length - 1].filter_offset = code_len;
            hs[hs.Length - 1].start = -1;
            cur_stack = 0;
            Adjust(0, 1);
        }

        public virtual void BeginFinallyBlock()
        {
            int b = CurrentBlock("BeginFinallyBlock");
            CloseRegion(b);
            AddHandler(b, null, 2);
            cur_stack = 0;
        }

        public virtual void BeginFaultBlock()
        {
            int b = CurrentBlock("BeginFaultBlock");
            CloseRegion(b);
            AddHandler(b, null, 4);
            cur_stack = 0;
        }

        public virtual void EndExceptionBlock()
        {
            int b = CurrentBlock("EndExceptionBlock");
            if (ex_handlers[b].handlers == null)
                throw new InvalidOperationException("The exception block has no handler.");
            CloseRegion(b);
            MarkLabel(new Label(ex_handlers[b].end));
            num_open_blocks--;
            cur_stack = 0;
        }

        public virtual void ThrowException(Type excType)
        {
            if (excType == null)
                throw new ArgumentNullException("excType");
            TypeBuilder tb = excType as TypeBuilder;
            if (tb == null ? !typeof(Exception).IsAssignableFrom(excType) : !tb.IsSubclassOf(typeof(Exception)))
                throw new ArgumentException("Type must be an exception type.", "excType");
            ConstructorInfo ctor = TypeBuilderConstructor(excType);
            if (ctor == null)
                throw new ArgumentException("The exception type has no constructor without parameters.", "excType");
            Emit(OpCodes.Newobj, ctor);
            Emit(OpCodes.Throw);
        }

        private static ConstructorInfo TypeBuilderConstructor(Type t)
        {
            TypeBuilder tb = t as TypeBuilder;
            if (tb != null && tb.created == null) {
                if (tb.ctors != null) {
                    for (int i = 0; i < tb.ctors.Length; i++) {
                        if (!tb.ctors[i].IsStatic && (tb.ctors[i].parameters == null || tb.ctors[i].parameters.Length == 0))
                            return tb.ctors[i];
                    }
                }
                return null;
            }
            return t.GetConstructor(Type.EmptyTypes);
        }

        public virtual void EmitWriteLine(string value)
        {
            Emit(OpCodes.Ldstr, value);
            Emit(OpCodes.Call, typeof(Console).GetMethod("WriteLine", new Type[] { typeof(string) }));
        }

        public virtual void BeginScope()
        {
        }

        public virtual void EndScope()
        {
        }

        public virtual void UsingNamespace(string usingNamespace)
        {
            if (usingNamespace == null)
                throw new ArgumentNullException("usingNamespace");
            if (usingNamespace.Length == 0)
                throw new ArgumentException("Empty namespace.", "usingNamespace");
        }

        // ---- Completion ----

        // Called when the declaring type is created: the body must be complete, and the branch
        // offsets are written now that every label has its address.
        internal void Finish(string method)
        {
            // A block without handlers would give the body no clause for its try range.
            if (ex_handlers != null) {
                for (int i = 0; i < ex_handlers.Length; i++) {
                    if (ex_handlers[i].handlers == null)
                        throw new InvalidOperationException("Method '" + method + "' has an exception block without handlers.");
                }
            }
            if (num_open_blocks != 0)
                throw new ArgumentException("Method '" + method + "' has an exception block that was not ended.");
            for (int i = 0; i < num_fixups; i++) {
                LabelData target = labels[fixups[i].label_idx];
                if (target.addr < 0)
                    throw new ArgumentException("Label " + fixups[i].label_idx + " of method '" + method + "' is used but not marked.");
                int diff = target.addr - fixups[i].offset;
                int pos = fixups[i].pos;
                if (fixups[i].offset - pos == 1) {
                    if (diff < -128 || diff > 127)
                        throw new NotSupportedException("Illegal one-byte branch at position " + pos + ". Requested branch was: " + diff + ".");
                    code[pos] = (byte) diff;
                } else {
                    code[pos] = (byte) diff;
                    code[pos + 1] = (byte) (diff >> 8);
                    code[pos + 2] = (byte) (diff >> 16);
                    code[pos + 3] = (byte) (diff >> 24);
                }
            }
            num_fixups = 0;
        }
    }
}
