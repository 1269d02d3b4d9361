// Binary trees: allocate and walk perfect trees of depths 4..N, with a long-lived tree alongside.
// Usage: BinaryTrees.exe [N]; prints the checksum the reference prints.
using System;

sealed class TreeNode
{
    readonly TreeNode left, right;

    TreeNode(TreeNode left, TreeNode right)
    {
        this.left = left;
        this.right = right;
    }

    public static TreeNode Create(int depth)
    {
        return depth > 0 ? new TreeNode(Create(depth - 1), Create(depth - 1)) : new TreeNode(null, null);
    }

    public int Check()
    {
        return left == null ? 1 : 1 + left.Check() + right.Check();
    }
}

public static class BinaryTreesBench
{
    const int MinDepth = 4;

    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    public static int Main(string[] args)
    {
        int n = args.Length > 0 ? Number(args[0]) : 14;
        int maxDepth = n > MinDepth + 2 ? n : MinDepth + 2;
        uint checksum = (uint)TreeNode.Create(maxDepth + 1).Check();
        TreeNode longLived = TreeNode.Create(maxDepth);
        for (int depth = MinDepth; depth <= maxDepth; depth += 2) {
            int iterations = 1 << (maxDepth - depth + MinDepth);
            int check = 0;
            for (int i = 0; i < iterations; i++)
                check += TreeNode.Create(depth).Check();
            checksum = checksum * 31 + (uint)check;
        }
        checksum = checksum * 31 + (uint)longLived.Check();
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
